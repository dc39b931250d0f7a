// A document projection from the main window to a real stand-in box, with the document uploaded
// to and shown by the real stand-in document services (lumacast-docservice) on 127.0.0.1.
#include <QPushButton>

#include "tests/tools/docservice/docservice_fixture.h"
#include "tests/ui/box_helpers.h"
#include "tests/ui/document_view_helpers.h"
#include "tests/ui/glimmer_window_helpers.h"
#include "tests/ui/test_https_server.h"
#include "tests/ui/ui_test_env.h"
#include "ui/no_stream_projection_dialog.h"
#include "ui/web_view.h"

namespace {

using namespace ui_test;

class GlimmerDocumentProjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Environment::namespaceReady()) GTEST_SKIP() << "needs root for a network namespace";
    deck_ = SampleDeck();
    ASSERT_FALSE(deck_.isEmpty()) << "LibreOffice could not make the sample presentation";
    ASSERT_TRUE(ca_.Make(tls_.path()));
    ASSERT_TRUE(service_.Start(ca_));
    // The window reads the services from its settings.
    const DocumentServiceSettings settings = service_.ClientSettings(ca_.ca_pem);
    qputenv("LUMACAST_STORAGE_API", settings.storage_api.toUtf8());
    qputenv("LUMACAST_STORAGE_UPLOAD", settings.storage_upload.toUtf8());
    qputenv("LUMACAST_PREVIEW_URL", settings.preview_url.toUtf8());
    qputenv("LUMACAST_STORAGE_SECRET", settings.storage_secret.toUtf8());
    qputenv("LUMACAST_PREVIEW_SECRET", settings.preview_secret.toUtf8());
    qputenv("LUMACAST_CA_FILE", settings.ca_file.toUtf8());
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

  // Presses the document start button; true once the box accepted and the view shows slide 1.
  bool StartDocumentProjection() {
    Click(Child<QPushButton>(window_.get(), "documentStartButton"));
    return window_->state() == Pc_State_Server_Accept_Projection &&
           QTest::qWaitFor([&] { return DocumentWindow()->webView()->isLoaded(); }, 30000) &&
           // The service converts the document on its first view (LibreOffice).
           WaitForScriptValue(Page(), "dts_currentPage", 1, 180000);
  }

  void PressDocumentButton(const char* name) {
    Click(DocumentWindow()->findChild<QPushButton*>(name));
  }

  // The page the box shows: it follows every command it confirmed.
  int BoxPage() {
    int page = 1;
    for (const std::string& line : box_.lines()) {
      if (!IsEvent(line, "command") || JsonField(line, "answered") != "true") continue;
      page += JsonField(line, "command") == "next" ? 1 : JsonField(line, "command") == "previous" ? -1 : 0;
    }
    return page;
  }

  QString deck_;
  QTemporaryDir tls_;
  TestCa ca_;
  DocServiceProcess service_;
  BoxProcess box_;
  std::unique_ptr<GlimmerDialog> window_;
};

TEST_F(GlimmerDocumentProjectionTest, PagesTheBoxAndThePcTogetherAndEscapeEndsIt) {
  ASSERT_TRUE(StartDocumentProjection());
  const int start = WaitBoxEvent(box_, "start_request", 1000);
  ASSERT_GE(start, 0);
  EXPECT_EQ(JsonField(box_.line(start), "mode"), "document");
  EXPECT_EQ(JsonField(box_.line(start), "file_suffix"), "pptx");
  EXPECT_TRUE(DocumentWindow()->isVisible());
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_EQ(RunScript(Page(), "dts_pageCount"), 3);
  // The picture once the slide's image is in.
  EXPECT_TRUE(WaitForScriptValue(
      Page(), "(function(s){return s.complete && s.naturalWidth > 0;})(document.getElementById('slide'))",
      true, 30000));
  QTest::qWait(200);
  QDir().mkpath(LC_SCREENSHOT_DIR);
  DocumentWindow()->screen()->grabWindow(DocumentWindow()->winId())
      .save(LC_SCREENSHOT_DIR "/document_projection.png");

  // The box pages first; the PC's view follows its confirmation.
  QTest::qWait(650);
  PressDocumentButton("nextPageButton");
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 2));
  EXPECT_EQ(BoxPage(), 2);

  // A second press at once is too fast: one command, one page.
  QTest::qWait(650);
  PressDocumentButton("nextPageButton");
  PressDocumentButton("nextPageButton");
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 3));
  QTest::qWait(300);  // a second command would have been confirmed by now
  EXPECT_EQ(CountBoxEvents(box_, "command"), 2);
  EXPECT_EQ(BoxPage(), 3);

  // Keys reach the document window whichever window has the focus.
  QTest::qWait(650);
  QTest::keyClick(window_->windowHandle(), Qt::Key_Left);
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 2));
  EXPECT_EQ(BoxPage(), 2);

  const size_t before_escape = box_.line_count();
  QTest::qWait(650);
  QTest::keyClick(DocumentWindow()->windowHandle(), Qt::Key_Escape);
  EXPECT_GE(WaitBoxEvent(box_, "stop_received", 5000, before_escape), 0);
  EXPECT_EQ(CountBoxEvents(box_, "command"), 3);  // Escape sent no page command
  EXPECT_FALSE(DocumentWindow()->isVisible());
  EXPECT_EQ(window_->state(), Pc_State_Idle);
  EXPECT_EQ(Child<QPushButton>(window_.get(), "documentStartButton")->isVisible(), true);
  // The keys are the main window's again.
  QTest::keyClick(window_->windowHandle(), Qt::Key_Right);
  QTest::qWait(100);
  EXPECT_EQ(UiLogCount("Key_Right"), 0);
}

TEST_F(GlimmerDocumentProjectionTest, TwentyStartsLeaveOnePageAndOneRenderer) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    if (i == 0) {
      ASSERT_TRUE(StartDocumentProjection());
    } else {
      Click(Child<QPushButton>(window_.get(), "documentStartButton"));
      ASSERT_EQ(window_->state(), Pc_State_Server_Accept_Projection);
      ASSERT_TRUE(QTest::qWaitFor([&] { return DocumentWindow()->webView()->isLoaded(); }, 30000));
    }
    QTest::keyClick(DocumentWindow()->windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(window_->state(), Pc_State_Idle);
  }
  EXPECT_EQ(CountBoxEvents(box_, "projection_start"), 20);
  EXPECT_EQ(DocumentWindow()->webView()->findChildren<QWebEnginePage*>().size(), 1);
  EXPECT_TRUE(QTest::qWaitFor([] { return RendererProcesses() == 1; }, 15000))
      << RendererProcesses();
}

// Document starts that fail before the box is asked: the window reports them, stays usable and
// shows no document.
class GlimmerDocumentStartFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Environment::namespaceReady()) GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(ca_.Make(tls_.path()));
    ASSERT_TRUE(service_.Start(ca_));
    ASSERT_TRUE(StartBox(&box_, kBoxAddress));
  }

  void UseServices(const QString& preview_url) {
    const DocumentServiceSettings settings = service_.ClientSettings(ca_.ca_pem);
    qputenv("LUMACAST_STORAGE_API", settings.storage_api.toUtf8());
    qputenv("LUMACAST_STORAGE_UPLOAD", settings.storage_upload.toUtf8());
    qputenv("LUMACAST_PREVIEW_URL", preview_url.toUtf8());
    qputenv("LUMACAST_STORAGE_SECRET", settings.storage_secret.toUtf8());
    qputenv("LUMACAST_PREVIEW_SECRET", settings.preview_secret.toUtf8());
    qputenv("LUMACAST_CA_FILE", settings.ca_file.toUtf8());
  }

  QString MakeDocument(const QString& name) {
    const QString path = files_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4000, 'd'));
    return path;
  }

  QTemporaryDir tls_;
  QTemporaryDir files_;
  TestCa ca_;
  DocServiceProcess service_;
  BoxProcess box_;
};

TEST_F(GlimmerDocumentStartFailureTest, ReportsWhatFailedAndAsksNoBox) {
  // A preview service that answers with the tokens the case wants.
  TestHttpServer preview(ca_.server_pem, ca_.server_key);
  auto tokens = [](const QStringList& list) {
    return HttpReply{200, "Content-Type: application/json\r\n",
                     "{\"value\":{\"viewTokens\":[\"" + list.join("\",\"").toUtf8() + "\"]}}"};
  };
  const struct {
    const char* what;
    HttpReply preview;  // status 0: the real preview service
    const char* document;
    const char* message;
  } cases[] = {
      {"no document chosen", {0, {}, {}}, nullptr, "One document should be choosed"},
      {"fewer addresses than screens", tokens({"only-one"}), "deck.pptx",
       "Document transfer failed"},
      {"an address of 500 bytes", tokens({QString(470, 'v'), "second"}), "deck.pptx",
       "Document transfer failed"},
      {"no addresses", HttpReply{500, {}, {}}, "deck.pptx", "Document transfer failed"},
      {"a suffix of 20 characters", {0, {}, {}}, "deck.pptxxxxxxxxxxxxxxxxx",
       "Document process failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    preview.setReply("/getPreviewUrl", c.preview);
    UseServices(c.preview.status == 0 ? service_.https() : preview.url(""));
    auto window = std::make_unique<GlimmerDialog>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    SwitchToDocumentMode(window.get());
    if (c.document != nullptr) {
      ChooseDocument(window.get(), MakeDocument(c.document));
      ASSERT_EQ(MessageLabel(window.get())->text(), "Document transfer success");
    }
    TypeCode(window.get(), 0, CodeOf(kBoxAddress));
    Click(Child<QPushButton>(window.get(), "documentStartButton"));
    EXPECT_EQ(MessageLabel(window.get())->text(), c.message);
    EXPECT_EQ(window->state(), Pc_State_Idle);
    EXPECT_FALSE(window->noStreamProjectionDialog()->isVisible());
  }
  QTest::qWait(200);  // a start request would have come by now
  EXPECT_EQ(CountBoxEvents(box_, "start_request"), 0);
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
