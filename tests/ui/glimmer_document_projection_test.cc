// A document projection from the main window to a real stand-in box, with the document uploaded
// to and shown by the real stand-in document services (lumacast-docservice) on 127.0.0.1.
#include <QElapsedTimer>
#include <QPushButton>

#include "tests/ui/document_projection_fixture.h"

namespace {

using namespace ui_test;

using GlimmerDocumentProjectionTest = DocumentProjectionFixture;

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

TEST_F(GlimmerDocumentProjectionTest, ClosingTheMainWindowEndsTheDocumentProjection) {
  ASSERT_TRUE(StartDocumentView());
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

// The view addresses go into fixed fields of the settings: an address of 499 bytes (the field
// less its NUL) is used whole, one of 500 fails the start and asks no box; nothing is cut.
TEST_F(GlimmerDocumentStartFailureTest, ViewAddressOf499BytesIsUsedWholeAnd500FailsTheStart) {
  TestHttpServer preview(ca_.server_pem, ca_.server_key);
  UseServices(preview.url(""));
  const int fixed =
      (preview.url("") + "/viewDoc?viewToken=" + "&pptStatusBar=hide&logo=lumacast_logo.png")
          .size();
  for (const int length : {499, 500}) {
    SCOPED_TRACE(length);
    const QByteArray token(length - fixed, 't');
    preview.setReply("/getPreviewUrl",
                     HttpReply{200, "Content-Type: application/json\r\n",
                               "{\"value\":{\"viewTokens\":[\"" + token + "\",\"" + token + "\"]}}"});
    auto window = std::make_unique<GlimmerDialog>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    SwitchToDocumentMode(window.get());
    ChooseDocument(window.get(), MakeDocument("deck.pptx"));
    ASSERT_EQ(MessageLabel(window.get())->text(), "Document transfer success");
    TypeCode(window.get(), 0, CodeOf(kBoxAddress));
    const int requests = CountBoxEvents(box_, "start_request");
    Click(Child<QPushButton>(window.get(), "documentStartButton"));
    NoStreamProjectionDialog* document = window->noStreamProjectionDialog();
    if (length == 499) {
      ASSERT_EQ(window->state(), Pc_State_Server_Accept_Projection);
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return !document->webView()->page()->requestedUrl().isEmpty(); }, 5000));
      EXPECT_EQ(document->webView()->page()->requestedUrl().toString().size(), 499);
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return CountBoxEvents(box_, "start_request") == requests + 1; }, 5000));
      QTest::keyClick(document->windowHandle(), Qt::Key_Escape);
    } else {
      EXPECT_EQ(MessageLabel(window.get())->text(), "Document transfer failed");
      EXPECT_FALSE(document->isVisible());
      QTest::qWait(200);  // a start request would have come by now
      EXPECT_EQ(CountBoxEvents(box_, "start_request"), requests);
    }
    EXPECT_EQ(window->state(), Pc_State_Idle);
  }
}

// A document service that answers garbage or stalls, met through the main window: the start
// fails with its message and asks no box; a stalled exchange is given up at the client's limit
// while the window keeps handling the user's input; and once the service recovers the same
// window starts the document.
class GlimmerDocumentServiceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Environment::namespaceReady()) GTEST_SKIP() << "needs root for a network namespace";
    deck_ = SampleDeck();
    ASSERT_FALSE(deck_.isEmpty()) << "LibreOffice could not make the sample presentation";
    ASSERT_TRUE(ca_.Make(tls_.path()));
    ASSERT_TRUE(StartBox(&box_, kBoxAddress));
  }

  QString deck_;
  QTemporaryDir tls_;
  TestCa ca_;
  BoxProcess box_;
};

TEST_F(GlimmerDocumentServiceFaultTest, FailedStartLeavesTheWindowUsable) {
  // The product waits 60 s for each exchange; the window takes a shorter limit for tests.
  constexpr int kLimitMs = 3000;
  const struct {
    const char* fault;
    bool stalls;
    const char* chosen;  // the message once the document is chosen (and uploaded)
    const char* failed;  // the message of the failed start
    const char* line;    // the client's log line of the fault
  } cases[] = {
      {"upload=bad-json", false, "Document transfer failed", "Document process failed",
       "parse json failed"},
      {"preview=bad-json", false, "Document transfer success", "Document transfer failed",
       "parse json failed"},
      {"token=never-answer", true, "Document transfer failed", "Document process failed",
       "get token reply time out"},
      {"preview=never-answer", true, "Document transfer success", "Document transfer failed",
       "get url time out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    DocServiceProcess service;
    ASSERT_TRUE(service.Start(ca_, {"--fault", c.fault}));
    UseDocumentService(service, ca_);
    GlimmerDialog window(nullptr, kLimitMs);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SwitchToDocumentMode(&window);
    ChooseDocument(&window, deck_);
    EXPECT_EQ(MessageLabel(&window)->text(), c.chosen);
    TypeCode(&window, 0, CodeOf(kBoxAddress));
    QPushButton* start = Child<QPushButton>(&window, "documentStartButton");

    const int lines = UiLogCount(c.line);
    const int refused = UiLogCount("projection is staring");
    const int requests = CountBoxEvents(box_, "start_request");
    // While the start waits for a stalled service the window takes input: a second press is
    // turned away.
    if (c.stalls) ClickLater(start, kLimitMs / 2);
    QElapsedTimer clock;
    clock.start();
    Click(start);
    const qint64 took = clock.elapsed();
    EXPECT_EQ(MessageLabel(&window)->text(), c.failed);
    EXPECT_EQ(window.state(), Pc_State_Idle);
    EXPECT_FALSE(window.noStreamProjectionDialog()->isVisible());
    EXPECT_TRUE(WaitForUiLog(c.line, lines + 1));
    if (c.stalls) {
      EXPECT_GE(took, kLimitMs * 9 / 10);  // the limit's timer may end up to 5 % early
      EXPECT_LT(took, kLimitMs + 15000);
      EXPECT_TRUE(WaitForUiLog("projection is staring", refused + 1));
      // The stalled request was aborted: the service sees its connection closed.
      EXPECT_TRUE(WaitUntil([&] { return service.Stats()["closedUnanswered"].toInt() >= 1; },
                            10000));
    }
    EXPECT_EQ(CountBoxEvents(box_, "start_request"), requests);

    // The service recovers: the same window starts the document, the box takes it.
    service.Recover();
    ASSERT_TRUE(WaitUntil([&] { return service.Stats()["faults"].toInt() == 0; }, 10000));
    Click(start);
    ASSERT_EQ(window.state(), Pc_State_Server_Accept_Projection);
    EXPECT_TRUE(window.noStreamProjectionDialog()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.noStreamProjectionDialog()->webView()->isLoaded(); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return CountBoxEvents(box_, "start_request") == requests + 1; }, 5000));
    QTest::keyClick(window.noStreamProjectionDialog()->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(window.state(), Pc_State_Idle);
  }
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
