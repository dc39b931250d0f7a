// The main window set up for document projections: the real stand-in document services
// (lumacast-docservice on 127.0.0.1, storage over HTTP, view pages over plain HTTP: the stand-in
// box's browser trusts no authority of the test's own), a real stand-in box in the test's
// namespace, and the window in document mode with the sample presentation chosen (uploaded) and
// the box's code typed.
#pragma once

#include <QElapsedTimer>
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
    ASSERT_NO_FATAL_FAILURE(PrepareDocumentService());
    ASSERT_NO_FATAL_FAILURE(StartTheBox());

    window_ = std::make_unique<GlimmerDialog>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    SwitchToDocumentMode(window_.get());
    ChooseDocument(window_.get(), deck_);
    ASSERT_NO_FATAL_FAILURE(CheckChosen());
    TypeCode(window_.get(), 0, CodeOf(box_address_));
  }

  // The stand-in box, at box_address_.
  virtual void StartTheBox() { ASSERT_TRUE(StartBox(&box_, box_address_)); }

  // The stand-in document services, in the settings a window reads.
  virtual void PrepareDocumentService() {
    ASSERT_TRUE(ca_.Make(tls_.path()));
    // LibreOffice converts the document on its first view, with a new profile: on a busy machine
    // that may take minutes, which the service allows it and the tests wait for.
    ASSERT_TRUE(service_.Start(ca_, {"--convert-timeout", QString::number(kConversionS)}));
    UseDocumentService(service_, ca_);
  }

  // What the window says once the sample presentation was chosen.
  virtual void CheckChosen() {
    ASSERT_EQ(MessageLabel(window_.get())->text(), "Document transfer success");
    EXPECT_EQ(DocumentLabel(window_.get())->text(), "Document has been choosed:sample_deck.pptx");
  }

  void TearDown() override {
    window_.reset();
    box_.Finish();
  }

  NoStreamProjectionDialog* DocumentWindow() { return window_->noStreamProjectionDialog(); }
  QWebEnginePage* Page() { return DocumentWindow()->webView()->page(); }

  void PressDocumentStart() { Click(Child<QPushButton>(window_.get(), "documentStartButton")); }

  // Presses the document start button; true once the box accepted and the PC's view has loaded
  // its page (the service may still be converting the document). On failure says what it saw.
  bool StartDocumentView() {
    PressDocumentStart();
    EXPECT_EQ(window_->state(), Pc_State_Server_Accept_Projection)
        << MessageLabel(window_.get())->text().toStdString();
    if (window_->state() != Pc_State_Server_Accept_Projection) return false;
    const bool loaded =
        QTest::qWaitFor([&] { return DocumentWindow()->webView()->isLoaded(); }, 30000);
    EXPECT_TRUE(loaded) << "load progress " << DocumentWindow()->webView()->progress();
    return loaded;
  }

  // The same, and the view shows slide 1: the service converts the document on its first view,
  // with LibreOffice. On failure says what the view page shows instead.
  bool StartDocumentProjection() {
    if (!StartDocumentView()) return false;
    if (WaitForScriptValue(Page(), "dts_currentPage", 1, (kConversionS + 10) * 1000)) return true;
    ADD_FAILURE() << "no first slide; the view page shows: "
                  << RunScript(Page(), "document.title + ': ' + document.body.innerText")
                         .toString()
                         .toStdString();
    return false;
  }

  // Escape in the document window ends the projection. The window takes one key press per
  // 600 ms: after a start quicker than that, the Escape waits so that it is not dropped.
  void EndWithEscape() {
    if (last_escape_.isValid()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return last_escape_.elapsed() > 650; }));
    }
    QTest::keyClick(DocumentWindow()->windowHandle(), Qt::Key_Escape);
    last_escape_.start();
  }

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

  // Both screens show `page`. The box's first page may wait for its browser engine to start.
  bool BothOnPage(int page, int box_timeout_ms = 15000) {
    const bool pc = WaitForScriptValue(Page(), "dts_currentPage", page, 15000);
    const bool box = QTest::qWaitFor([&] { return BoxPage() == page; }, box_timeout_ms);
    EXPECT_TRUE(pc) << "the PC's view shows " << RunScript(Page(), "dts_currentPage").toInt();
    EXPECT_TRUE(box) << "the box's view shows " << BoxPage();
    return pc && box;
  }

  static constexpr int kConversionS = 240;
  QElapsedTimer last_escape_;  // since the last Escape of EndWithEscape

  QString deck_;
  const char* box_address_ = kBoxAddress;
  QTemporaryDir tls_;
  TestCa ca_;
  DocServiceProcess service_;
  BoxProcess box_;
  std::unique_ptr<GlimmerDialog> window_;
};

}  // namespace ui_test
