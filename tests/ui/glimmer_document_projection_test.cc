// A document projection from the main window to a real stand-in box, with the document uploaded
// to and shown by the real stand-in document services (lumacast-docservice) on 127.0.0.1.
#include <QElapsedTimer>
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
    // LibreOffice converts the document on its first view, with a new profile: on a busy machine
    // that may take minutes, which the service allows it and the test waits for.
    ASSERT_TRUE(service_.Start(ca_, {"--convert-timeout", QString::number(kConversionS)}));
    // The window reads the services from its settings. The view pages come over plain HTTP: the
    // stand-in box's browser trusts no authority of the test's own.
    DocumentServiceSettings settings = service_.ClientSettings(ca_.ca_pem);
    settings.preview_url = service_.http();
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

  // Presses the document start button; true once the box accepted and the view has loaded.
  bool StartDocumentProjection() {
    Click(Child<QPushButton>(window_.get(), "documentStartButton"));
    EXPECT_EQ(window_->state(), Pc_State_Server_Accept_Projection)
        << MessageLabel(window_.get())->text().toStdString();
    if (window_->state() != Pc_State_Server_Accept_Projection) return false;
    const bool loaded =
        QTest::qWaitFor([&] { return DocumentWindow()->webView()->isLoaded(); }, 30000);
    EXPECT_TRUE(loaded) << "load progress " << DocumentWindow()->webView()->progress();
    return loaded;
  }

  // Waits until the view shows the document's first slide: the service converts the document
  // on its first view. On failure says what the view page shows instead.
  bool WaitForFirstSlide() {
    if (WaitForScriptValue(Page(), "dts_currentPage", 1, (kConversionS + 10) * 1000)) return true;
    ADD_FAILURE() << "no first slide; the view page shows: "
                  << RunScript(Page(), "document.title + ': ' + document.body.innerText")
                         .toString()
                         .toStdString();
    return false;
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

  QString deck_;
  QTemporaryDir tls_;
  TestCa ca_;
  DocServiceProcess service_;
  BoxProcess box_;
  std::unique_ptr<GlimmerDialog> window_;
};

TEST_F(GlimmerDocumentProjectionTest, PagesTheBoxAndThePcTogetherAndEscapeEndsIt) {
  ASSERT_TRUE(StartDocumentProjection());
  ASSERT_TRUE(WaitForFirstSlide());
  const int start = WaitBoxEvent(box_, "start_request", 1000);
  ASSERT_GE(start, 0);
  EXPECT_EQ(JsonField(box_.line(start), "mode"), "document");
  EXPECT_EQ(JsonField(box_.line(start), "file_suffix"), "pptx");
  EXPECT_TRUE(DocumentWindow()->isVisible());
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_EQ(RunScript(Page(), "dts_pageCount"), 3);
  // The picture once the slide's image is in.
  EXPECT_TRUE(WaitForScriptValue(
      Page(),
      "(function(s){return s.complete && s.naturalWidth > 0;})(document.getElementById('slide'))",
      true, 30000));
  QTest::qWait(200);
  QDir().mkpath(LC_SCREENSHOT_DIR);
  DocumentWindow()
      ->screen()
      ->grabWindow(DocumentWindow()->winId())
      .save(LC_SCREENSHOT_DIR "/document_projection.png");

  // The box's browser engine starts with its first document.
  ASSERT_TRUE(BothOnPage(1, 60000));

  // The box pages first; the PC's view follows its confirmation.
  QTest::qWait(650);
  PressDocumentButton("nextPageButton");
  EXPECT_TRUE(BothOnPage(2));

  // A second press at once is too fast: one command, one page. (A press that came 600 ms or
  // more after the first, the process being held up between them, is a command of its own.)
  QTest::qWait(650);
  QElapsedTimer between_presses;
  between_presses.start();
  PressDocumentButton("nextPageButton");
  PressDocumentButton("nextPageButton");
  const int commands = between_presses.elapsed() < 600 ? 2 : 3;
  EXPECT_TRUE(BothOnPage(3));
  QTest::qWait(300);  // a second command would have been confirmed by now
  EXPECT_EQ(CountBoxEvents(box_, "command"), commands);
  EXPECT_EQ(RunScript(Page(), "dts_currentPage"), 3);

  // Keys reach the document window whichever window has the focus.
  QTest::qWait(650);
  QTest::keyClick(window_->windowHandle(), Qt::Key_Left);
  EXPECT_TRUE(BothOnPage(2));

  const size_t before_escape = box_.line_count();
  QTest::qWait(650);
  QTest::keyClick(DocumentWindow()->windowHandle(), Qt::Key_Escape);
  EXPECT_GE(WaitBoxEvent(box_, "stop_received", 5000, before_escape), 0);
  EXPECT_EQ(CountBoxEvents(box_, "command"), commands + 1);  // Escape sent no page command
  EXPECT_FALSE(DocumentWindow()->isVisible());
  EXPECT_EQ(window_->state(), Pc_State_Idle);
  EXPECT_EQ(Child<QPushButton>(window_.get(), "documentStartButton")->isVisible(), true);
  // The keys are the main window's again.
  QTest::keyClick(window_->windowHandle(), Qt::Key_Right);
  QTest::qWait(100);
  EXPECT_EQ(UiLogCount("Key_Right"), 0);
}

TEST_F(GlimmerDocumentProjectionTest, TwentyStartsLeaveOnePageAndOneRenderer) {
  QElapsedTimer since_escape;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(StartDocumentProjection());
    // The window takes one key press per 600 ms: a start and load quicker than that must not
    // have its Escape dropped as too fast.
    if (since_escape.isValid()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return since_escape.elapsed() > 650; }));
    }
    QTest::keyClick(DocumentWindow()->windowHandle(), Qt::Key_Escape);
    since_escape.start();
    ASSERT_EQ(window_->state(), Pc_State_Idle);
  }
  EXPECT_EQ(CountBoxEvents(box_, "projection_start"), 20);
  EXPECT_EQ(DocumentWindow()->webView()->findChildren<QWebEnginePage*>().size(), 1);
  EXPECT_TRUE(QTest::qWaitFor([] { return RendererProcesses() == 1; }, 15000))
      << RendererProcesses();
}

TEST_F(GlimmerDocumentProjectionTest, ClosingTheMainWindowEndsTheDocumentProjection) {
  ASSERT_TRUE(StartDocumentProjection());
  ASSERT_GE(WaitBoxEvent(box_, "projection_start", 5000), 0);
  window_->showNormal();  // as from the task bar
  Click(Child<QLabel>(window_.get(), "closeLabel"));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(DocumentWindow()->isVisible());
  EXPECT_EQ(window_->state(), Pc_State_Idle);
  EXPECT_GE(WaitBoxEvent(box_, "stop_received", 5000), 0);
  EXPECT_EQ(CountBoxEvents(box_, "command"), 0);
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
      {"a suffix of 20 characters",
       {0, {}, {}},
       "deck.pptxxxxxxxxxxxxxxxxx",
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
