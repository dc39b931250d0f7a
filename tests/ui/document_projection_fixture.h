// The main window set up for document projections: the real stand-in document services
// (lumacast-docservice on 127.0.0.1, storage over HTTP, view pages over plain HTTP: the stand-in
// box's browser trusts no authority of the test's own), a real stand-in box in the test's
// namespace, and the window in document mode with the sample presentation chosen (uploaded) and
// the box's code typed.
#pragma once

#include <QPushButton>
#include <memory>
#include <string>

#include "tests/tools/docservice/docservice_fixture.h"
#include "tests/ui/box_helpers.h"
#include "tests/ui/document_view_helpers.h"
#include "tests/ui/glimmer_window_helpers.h"
#include "tests/ui/test_https_server.h"
#include "tests/ui/ui_test_env.h"
#include "ui/no_stream_projection_dialog.h"
#include "ui/web_view.h"

namespace ui_test {

// Points the window's settings (read when a window is made) at `service`.
inline void UseDocumentService(const DocServiceProcess& service, const TestCa& ca) {
  DocumentServiceSettings settings = service.ClientSettings(ca.ca_pem);
  settings.preview_url = service.http();
  qputenv("LUMACAST_STORAGE_API", settings.storage_api.toUtf8());
  qputenv("LUMACAST_STORAGE_UPLOAD", settings.storage_upload.toUtf8());
  qputenv("LUMACAST_PREVIEW_URL", settings.preview_url.toUtf8());
  qputenv("LUMACAST_STORAGE_SECRET", settings.storage_secret.toUtf8());
  qputenv("LUMACAST_PREVIEW_SECRET", settings.preview_secret.toUtf8());
  qputenv("LUMACAST_CA_FILE", settings.ca_file.toUtf8());
}

class DocumentProjectionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Environment::namespaceReady()) GTEST_SKIP() << "needs root for a network namespace";
    deck_ = SampleDeck();
    ASSERT_FALSE(deck_.isEmpty()) << "LibreOffice could not make the sample presentation";
    ASSERT_TRUE(ca_.Make(tls_.path()));
    ASSERT_TRUE(service_.Start(ca_));
    UseDocumentService(service_, ca_);
    ASSERT_TRUE(StartBox(&box_, kBoxAddress));

    window_ = std::make_unique<GlimmerDialog>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    SwitchToDocumentMode(window_.get());
    ChooseDocument(window_.get(), deck_);
    ASSERT_EQ(MessageLabel(window_.get())->text(), "Document transfer success");
    EXPECT_EQ(DocumentLabel(window_.get())->text(), "Document has been choosed:sample_deck.pptx");
    TypeCode(window_.get(), 0, CodeOf(kBoxAddress));
  }

  void TearDown() override {
    window_.reset();
    box_.Finish();
  }

  NoStreamProjectionDialog* DocumentWindow() { return window_->noStreamProjectionDialog(); }
  QWebEnginePage* Page() { return DocumentWindow()->webView()->page(); }

  void PressDocumentStart() { Click(Child<QPushButton>(window_.get(), "documentStartButton")); }

  // Presses the document start button; true once the box accepted and the PC's view has loaded
  // its page (the service may still be converting the document).
  bool StartDocumentView() {
    PressDocumentStart();
    return window_->state() == Pc_State_Server_Accept_Projection &&
           QTest::qWaitFor([&] { return DocumentWindow()->webView()->isLoaded(); }, 30000);
  }

  // The same, and the view shows slide 1 (the service converts the document on its first view,
  // with LibreOffice).
  bool StartDocumentProjection() {
    return StartDocumentView() && WaitForScriptValue(Page(), "dts_currentPage", 1, 180000);
  }

  // Escape in the document window ends the projection.
  void EndWithEscape() { QTest::keyClick(DocumentWindow()->windowHandle(), Qt::Key_Escape); }

  void PressDocumentButton(const char* name) {
    Click(DocumentWindow()->findChild<QPushButton*>(name));
  }

  // The page the box's own view shows (its latest document_page line), 0 before any.
  int BoxPage() {
    int page = 0;
    for (const std::string& line : box_.lines()) {
      if (IsEvent(line, "document_page")) page = static_cast<int>(JsonNumber(line, "page"));
    }
    return page;
  }

  // Both screens show `page`.
  bool BothOnPage(int page) {
    return WaitForScriptValue(Page(), "dts_currentPage", page) &&
           QTest::qWaitFor([&] { return BoxPage() == page; }, 10000);
  }

  QString deck_;
  QTemporaryDir tls_;
  TestCa ca_;
  DocServiceProcess service_;
  BoxProcess box_;
  std::unique_ptr<GlimmerDialog> window_;
};

}  // namespace ui_test
