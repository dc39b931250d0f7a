// The document window on its own: its view, its buttons and keys, the loading text, and what the
// view may load, against a test document served over HTTPS on 127.0.0.1.
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <thread>

#include "tests/ui/document_view_helpers.h"
#include "tests/ui/test_https_server.h"
#include "tests/ui/ui_test_env.h"
#include "ui/lc_web_page.h"
#include "ui/no_stream_projection_dialog.h"
#include "ui/web_view.h"

namespace {

using namespace ui_test;

// Path of the five-page document that SetUp serves. Open loads it by default, and two tests hold
// it back with hold().
const char kDocumentPath[] = "/viewDoc";

// Session callbacks that do nothing, so the session proxy has a receiver; no test looks at what
// they get.
class NoCallbacks : public IP2PDsClientSessionCb {
 public:
  void onAcceptStartProjection() override {}
  void onRejectProjection(int) override {}
  void onPeerBusy() override {}
  void onStopProjectionRequest() override {}
  void onNoStreamProjectionCommandResponse(int) override {}
};

class NoStreamProjectionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server and the dialog both need the PEM files, so nothing can run when openssl failed.
    ASSERT_TRUE(certificates_.ok());
    server_ = std::make_unique<TestHttpServer>(certificates_.path("server.pem"),
                                               certificates_.path("server.key"));
    server_->setReply(kDocumentPath, {200, "Content-Type: text/html\r\n", PagedDocument(5)});
    session_.init();
  }

  void TearDown() override {
    // The dialog is reset before the session is terminated because Open handed it a pointer to
    // session_.
    dialog_.reset();
    session_.terminate();
  }

  // A new window that shows `path` of the test server, shown maximised as during a projection.
  NoStreamProjectionDialog* Open(const QString& path = kDocumentPath) {
    // The dialog is given ca.pem as the authority it trusts; TrustsOnlyTheConfiguredAuthority
    // shows that an empty path loads no document.
    dialog_ = std::make_unique<NoStreamProjectionDialog>(certificates_.path("ca.pem"));
    dialog_->setWindowTitle("Document Projection");
    dialog_->setSessionProxy(&session_);
    dialog_->setFileUrl(server_->url(path).toUtf8());
    dialog_->showMaximized();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    return dialog_.get();
  }

  bool WaitLoaded() {
    // Polls isLoaded for up to 15 s and returns false if it never becomes true.
    return QTest::qWaitFor([&] { return dialog_->webView()->isLoaded(); }, 15000);
  }

  QWebEnginePage* Page() { return dialog_->webView()->page(); }
  // Looks the button up by object name; it gives null when no child has that name, which Click
  // turns into a failed assertion.
  QPushButton* Button(const char* name) { return dialog_->findChild<QPushButton*>(name); }
  void Click(const char* name) {
    QPushButton* button = Button(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  TestCertificates certificates_;
  std::unique_ptr<TestHttpServer> server_;
  NoCallbacks callbacks_;
  // Declared after callbacks_ so the proxy is built with a live pointer; members are destroyed in
  // reverse, so dialog_ goes before session_.
  P2PDsClientSessionProxy session_{&callbacks_};
  std::unique_ptr<NoStreamProjectionDialog> dialog_;
};

TEST_F(NoStreamProjectionDialogTest, PagesItsOwnViewFromButtonsAndFromAnyThread) {
  NoStreamProjectionDialog* dialog = Open();
  ASSERT_TRUE(WaitLoaded());
  const QRect screen = dialog->screen()->geometry();
  // The view takes 90% of the screen's width and 77% of its height, truncated. On the 1280 x 800
  // Xvfb screen that is 1152 x 616.
  EXPECT_EQ(dialog->webView()->size(), QSize(static_cast<int>(screen.width() * 0.9),
                                             static_cast<int>(screen.height() * 0.77)));
  ASSERT_TRUE(WaitForScriptValue(Page(), "dts_pageCount", 5));

  // From page 1, two presses lead to page 3.
  Click("localNextPageButton");
  Click("localNextPageButton");
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 3));
  Click("localPrePageButton");
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 2));
  // A box's confirmation arrives on the session's thread.
  std::thread([dialog] { dialog->nextPage(); }).join();
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 3));
  std::thread([dialog] { dialog->prePage(); }).join();
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 2));

  // The comment button makes the page show its element with id "notes".
  Click("commentButton");
  EXPECT_TRUE(WaitForScriptValue(Page(), "document.getElementById('notes').style.display",
                                 QString("block")));
  QTest::qWait(100);  // the page paints its notes before the picture
  QDir().mkpath(LC_SCREENSHOT_DIR);
  EXPECT_TRUE(
      dialog->screen()->grabWindow(dialog->winId()).save(LC_SCREENSHOT_DIR "/document_window.png"));
  // Each button's English text must fit inside its width.
  for (const char* name : {"prePageButton", "nextPageButton", "commentButton", "localPrePageButton",
                           "localNextPageButton"}) {
    QPushButton* button = Button(name);
    EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width()) << name;
  }
}

TEST_F(NoStreamProjectionDialogTest, CoversTheViewWithTheLoadingTextUntilTheLoadEnds) {
  // Requests for the document get no answer, so the load stays under way.
  server_->hold(kDocumentPath);
  NoStreamProjectionDialog* dialog = Open();
  WebView* view = dialog->webView();
  // Once the request has reached the server, the load has started.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->requests(kDocumentPath) == 1; }, 10000));
  EXPECT_TRUE(view->loadingText().startsWith("Loading..."));
  EXPECT_TRUE(view->loadingText().endsWith("%"));
  // The text is painted over the view's centre.
  const QPoint centre = view->mapTo(dialog, view->rect().center());
  QImage picture;
  EXPECT_TRUE(QTest::qWaitFor([&] {
    picture = dialog->screen()->grabWindow(dialog->winId()).toImage();
    // Looks along one row, 40 px above the view's centre, from 140 px left to 170 px right, for a
    // pixel with grey below 100. Such a dark pixel means the text is drawn.
    for (int x = centre.x() - 140; x < centre.x() + 170; ++x) {
      if (qGray(picture.pixel(x, centre.y() - 40)) < 100) return true;
    }
    return false;
  }));
  picture.save(LC_SCREENSHOT_DIR "/document_window_loading.png");
  server_->release();
  ASSERT_TRUE(WaitLoaded());
  // Once the load has ended, the loading text is cleared.
  EXPECT_TRUE(view->loadingText().isEmpty());
}

TEST_F(NoStreamProjectionDialogTest, LoadsThePageAgainWhenTheNetworkChangesDuringTheLoad) {
  // The namespace exists only when Environment made it, which needs root; without it, adding an
  // address would touch the host's network.
  if (!Environment::namespaceReady()) GTEST_SKIP() << "needs a network namespace of its own";
  // Connections are taken but get no handshake, so the load stays connecting while the address
  // changes.
  server_->holdHandshakes();
  Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->connections() >= 1; }, 10000));
  // A new address in the test's namespace: the engine cuts the connections under way.
  ASSERT_EQ(system("ip addr add 10.77.0.9/24 dev lc0"), 0);
  EXPECT_TRUE(WaitForUiLog("load cut by a network change, loading again"));
  EXPECT_FALSE(dialog_->webView()->isLoaded());
  server_->release();
  ASSERT_TRUE(WaitLoaded());
  EXPECT_TRUE(WaitForScriptValue(Page(), "dts_pageCount", 5));
  // The log must hold a single "loadFinished" line.
  EXPECT_EQ(UiLogCount("loadFinished"), 1);
}

TEST_F(NoStreamProjectionDialogTest, NotesConfirmationsAndClicksOnThePage) {
  // The page calls confirm while it loads. The test expects `said` to be true, so the dialog
  // answers the box with yes and logs it.
  server_->setReply("/confirm",
                    {200, "Content-Type: text/html\r\n",
                     PagedDocument(2) + "<script>var said = confirm('Go on?');</script>"});
  NoStreamProjectionDialog* dialog = Open("/confirm");
  ASSERT_TRUE(WaitLoaded());
  EXPECT_TRUE(WaitForScriptValue(Page(), "said", true));
  EXPECT_TRUE(WaitForUiLog("javaScriptConfirm"));

  // Presses on the document never reach it.
  QWidget* engine_widget = dialog->webView()->focusProxy();
  ASSERT_NE(engine_widget, nullptr);
  const QPoint inside = engine_widget->mapTo(dialog, engine_widget->rect().center());
  // Three clicks and a double-click at the widget's centre; the page's `presses` counter must stay
  // at 0.
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier, inside);
  }
  QTest::mouseDClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier, inside);
  // A key posted to the page after the clicks has arrived, so the clicks would have too.
  dialog->nextPage();
  ASSERT_TRUE(WaitForScriptValue(Page(), "dts_currentPage", 2));
  EXPECT_EQ(RunScript(Page(), "presses"), 0);
}

TEST_F(NoStreamProjectionDialogTest, TrustsOnlyTheConfiguredAuthority) {
  TestHttpServer stranger(certificates_.path("stranger.pem"), certificates_.path("stranger.key"));
  stranger.setReply(kDocumentPath, {200, "Content-Type: text/html\r\n", PagedDocument(5)});
  // The engine remembers an accepted certificate for its host until the process ends (the
  // setting does not change meanwhile), so the accepted case comes last.
  const struct {
    const char* what;
    TestHttpServer* server;
    bool ca_configured;
    bool shown;
  } cases[] = {
      {"no authority configured", server_.get(), false, false},
      {"signed by nobody known", &stranger, true, false},
      {"signed by the configured authority", server_.get(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_ = std::make_unique<NoStreamProjectionDialog>(
        c.ca_configured ? certificates_.path("ca.pem") : QString());
    dialog_->setFileUrl(c.server->url(kDocumentPath).toUtf8());
    dialog_->show();
    // The load ends even when the certificate is refused, so isLoaded alone does not tell the
    // cases apart.
    ASSERT_TRUE(WaitLoaded());
    // `typeof dts_pageCount` is "number" only when the served document's script ran.
    EXPECT_EQ(RunScript(Page(), "typeof dts_pageCount") == QString("number"), c.shown);
  }
}

TEST_F(NoStreamProjectionDialogTest, ReachesNothingButTheViewAddressOrigin) {
  const QString certificate = certificates_.path("server.pem");
  const QString key = certificates_.path("server.key");
  TestHttpServer other_host(certificate, key, "127.0.0.2");
  TestHttpServer other_port(certificate, key);
  const QByteArray away = other_host.url("/away").toUtf8();
  // /moved answers with a 302 to the other host.
  server_->setReply("/moved", {302, "Location: " + away + "\r\n", {}});
  // Each page tries once it has loaded, so the window's own load is over first.
  const auto after_load = [](const QByteArray& script) {
    return "<script>addEventListener('load', function () { setTimeout(function () { " + script +
           " }, 0); });</script>";
  };
  const struct {
    const char* what;
    QByteArray page_end;
    const TestHttpServer* target;
  } kCases[] = {
      {"script sends the page to another host", after_load("location.href = '" + away + "';"),
       &other_host},
      {"script sends the page to another port",
       after_load("location.href = '" + other_port.url("/away").toUtf8() + "';"), &other_port},
      {"redirect to another host", after_load("location.href = '/moved';"), &other_host},
      {"frame from another host",
       after_load("var f = document.createElement('iframe'); f.src = '" + away +
                  "'; document.body.appendChild(f);"),
       &other_host},
      {"picture from another host", "<img src=\"" + away + "\">", &other_host},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    server_->setReply("/view", {200, "Content-Type: text/html\r\n", PagedDocument(2) + c.page_end});
    const QString host = QUrl(c.target->url("/")).host();
    // Counts both kinds of refusal line that name the target's host.
    const auto refusals = [&host] {
      return UiLogCount("navigation refused, host " + host) +
             UiLogCount("request refused, host " + host);
    };
    // The log and the connection counts add up across cases, so each case compares against its own
    // starting values.
    const int refusals_before = refusals();
    const int connections_before = c.target->connections();
    Open("/view");
    ASSERT_TRUE(WaitLoaded());
    EXPECT_TRUE(QTest::qWaitFor([&] { return refusals() > refusals_before; }, 5000));
    // The target server got no new connection.
    EXPECT_EQ(c.target->connections(), connections_before);
    // The page stays on /view, and its document keeps its two pages.
    EXPECT_EQ(Page()->url().toString().toStdString(), server_->url("/view").toStdString());
    EXPECT_EQ(RunScript(Page(), "dts_pageCount").toInt(), 2);
  }
}

TEST_F(NoStreamProjectionDialogTest, TwentyDocumentsLeaveOnePageAndOneRenderer) {
  NoStreamProjectionDialog* dialog = Open();
  for (int i = 0; i < 20; ++i) {
    dialog->setFileUrl(server_->url(kDocumentPath).toUtf8());
    ASSERT_TRUE(WaitLoaded()) << i;
    ASSERT_TRUE(WaitForScriptValue(Page(), "dts_pageCount", 5)) << i;
  }
  // After 20 loads the view still owns a single page object.
  EXPECT_EQ(dialog->webView()->findChildren<QWebEnginePage*>().size(), 1);
  // Waits up to 15 s until a single renderer process remains.
  EXPECT_TRUE(QTest::qWaitFor([] { return RendererProcesses() == 1; }, 15000))
      << RendererProcesses();
}

TEST_F(NoStreamProjectionDialogTest, PageCommandsWaitForTheLoadAndComeAtMostEvery600Ms) {
  server_->hold(kDocumentPath);
  Open();
  // Before the page is there a command is dropped, and it still starts the wait.
  QTest::qWait(650);  // the window was just made: let the first wait pass
  Click("nextPageButton");
  // The first press finds no page and is dropped, yet the second is too fast, so the dropped
  // command set the time.
  EXPECT_TRUE(WaitForUiLog("web view is not ready"));
  Click("nextPageButton");
  EXPECT_TRUE(WaitForUiLog("onNextPage to fast, ignore it"));
  server_->release();
  ASSERT_TRUE(WaitLoaded());

  // The first command's time lies between the start of `before_first` and that of
  // `after_first`: the second press is too fast for sure when it comes within 600 ms of the
  // former, the third late enough for sure 700 ms after the latter.
  QElapsedTimer before_first, after_first;
  QTest::qWait(650);
  before_first.start();
  Click("prePageButton");
  after_first.start();
  Click("prePageButton");
  // The first command came after before_first started, so a second press under 600 ms from that
  // start is surely too fast.
  const bool close_together = before_first.elapsed() < 600;
  EXPECT_TRUE(WaitForUiLog("onPrePage to fast, ignore it"));
  // A press 700 ms after after_first started is surely more than 600 ms after the first command.
  EXPECT_TRUE(QTest::qWaitFor([&] { return after_first.elapsed() >= 700; }, 2000));
  Click("prePageButton");
  QTest::qWait(200);
  if (close_together) {
    // When the first two presses were close together, only the second is ignored and the third
    // goes through.
    EXPECT_EQ(UiLogCount("onPrePage to fast, ignore it"), 1);
  }
  EXPECT_EQ(UiLogCount("web view is not ready"), 1);
}

TEST_F(NoStreamProjectionDialogTest, KeysFollowTheirTableAndComeAtMostEvery600Ms) {
  NoStreamProjectionDialog* dialog = Open();
  ASSERT_TRUE(WaitLoaded());
  // Keys sent to the window go to the dialog's handler once they are grabbed.
  dialog->grabApplicationKeys();
  QWindow* window = dialog->windowHandle();

  QTest::qWait(650);
  QElapsedTimer since_right;
  since_right.start();
  QTest::keyClick(window, Qt::Key_Right);
  QTest::keyClick(window, Qt::Key_Left);
  // Left is ignored only when it came within 600 ms of Right.
  const bool close_together = since_right.elapsed() < 600;
  EXPECT_TRUE(WaitForUiLog("Key_Right"));
  if (close_together) {
    EXPECT_TRUE(WaitForUiLog("input so fast, ignore it"));
    EXPECT_EQ(UiLogCount("Key_Left"), 0);
  }
  // Down and Up from the keyboard only mark the time; they do not page the view.
  QTest::qWait(650);
  QTest::keyClick(window, Qt::Key_Down);
  QTest::qWait(650);
  // Space is logged, yet after it the page is still 1.
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_TRUE(WaitForUiLog("Key_Space"));
  EXPECT_EQ(RunScript(Page(), "dts_currentPage"), 1);

  // Records each closeDialog emission.
  QSignalSpy closed(dialog, &NoStreamProjectionDialog::closeDialog);
  QTest::qWait(650);
  // Escape emits closeDialog once, hides the window and unloads the view.
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_EQ(closed.size(), 1);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(dialog->webView()->isLoaded());
  EXPECT_TRUE(WaitForUiLog("NoStreamProjectionDialog closeEvent"));
  dialog->releaseApplicationKeys();
}

}  // namespace

// Defines main: it sets up the Environment and runs every test in this file.
LUMACAST_UI_TEST_MAIN()
