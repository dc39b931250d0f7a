// The view pages in a real browser engine: the stand-in converts an uploaded presentation with
// LibreOffice, and its page shows the slides one at a time, paging on Up and Down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWebEngineView>

#include "tests/tools/docservice/docservice_fixture.h"
#include "document_client/dts_client_proxy.h"

namespace {

// Conversions start LibreOffice with a new profile: slow on a busy machine.
constexpr int kConversionMs = 240000;

void EnsureWidgetsApp() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static int argc = 1;
  static char name[] = "view_page_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

class ViewPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWidgetsApp();
    ASSERT_TRUE(ca_.Make(dir_.path()));
    ASSERT_TRUE(service_.Start(ca_));
    view_ = std::make_unique<QWebEngineView>();
    view_->resize(1024, 640);
    view_->show();
    QObject::connect(view_.get(), &QWebEngineView::loadFinished, [this](bool ok) { loads_ += ok; });
  }

  // Uploads `file` with the real client and opens the first of its view addresses (over the
  // plain listener: the browser engine does not know the test authority).
  void Open(const std::string& file) {
    DocumentServiceSettings settings = service_.ClientSettings(ca_.ca_pem);
    settings.preview_url = service_.http();
    DtsClientProxy client(settings);
    const std::string id = client.getFileId(file);
    ASSERT_FALSE(id.empty());
    const std::vector<std::string> addresses = client.getUrlByFilePath(id, file, 2);
    ASSERT_EQ(addresses.size(), 2u);
    view_->load(QUrl(QString::fromStdString(addresses[0])));
    ASSERT_TRUE(WaitUntil([&] { return loads_ == 1; }, 60000));
  }

  // The value of a script expression in the page.
  QVariant Js(const QString& expression) {
    // Shared with the callback, which may come after this call gave up waiting.
    auto answer = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    view_->page()->runJavaScript(expression, [answer](const QVariant& value) {
      *answer = {true, value};
    });
    WaitUntil([&] { return answer->first; }, 10000);
    return answer->second;
  }

  bool WaitForJs(const QString& expression, const QVariant& expected, int timeout_ms) {
    return WaitUntil([&] { return Js(expression) == expected; }, timeout_ms);
  }

  // A key as the document window sends it: to the view's focus proxy.
  void Press(Qt::Key key) {
    QWidget* target = view_->focusProxy();
    ASSERT_NE(target, nullptr);
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
  }

  QTemporaryDir dir_;
  TestCa ca_;
  DocServiceProcess service_;
  std::unique_ptr<QWebEngineView> view_;  // after the Qt application
  int loads_ = 0;                         // pages loaded
};

TEST_F(ViewPageTest, ConvertsOnceAndPagesOnUpAndDown) {
  const QString deck = SampleDeck();
  ASSERT_FALSE(deck.isEmpty());
  const QString file = dir_.path() + "/quarterly.report.pptx";
  ASSERT_TRUE(QFile::copy(deck, file));
  Open(file.toStdString());
  ASSERT_TRUE(WaitForJs("dts_pageCount", 3, kConversionMs)) << Js("document.body.innerText")
                                                                   .toString()
                                                                   .toStdString();
  EXPECT_EQ(Js("dts_currentPage").toInt(), 1);
  EXPECT_TRUE(WaitForJs("document.getElementById('slide').naturalWidth > 0", true, 10000));

  const struct {
    Qt::Key key;
    int page;
  } kSteps[] = {{Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Down, 3},
                {Qt::Key_Up, 2},   {Qt::Key_Up, 1},   {Qt::Key_Up, 1}};
  for (const auto& step : kSteps) {
    Press(step.key);
    // A key that changes nothing is seen once a following probe sees the same page.
    ASSERT_TRUE(WaitForJs("dts_currentPage", step.page, 10000))
        << step.page << " " << Js("dts_currentPage").toString().toStdString();
  }
  Press(Qt::Key_Down);
  ASSERT_TRUE(WaitForJs("dts_currentPage", 2, 10000));
  EXPECT_EQ(Js("document.title").toString(), "2 / 3 - quarterly.report.pptx");
  EXPECT_TRUE(WaitForJs("document.getElementById('slide').naturalWidth > 0", true, 10000));

  EXPECT_EQ(Js("document.body.classList.contains('notes')"), false);
  Js("dts_showOrHideNotes()");
  EXPECT_EQ(Js("document.body.classList.contains('notes')"), true);
  Js("dts_showOrHideNotes()");
  EXPECT_EQ(Js("document.body.classList.contains('notes')"), false);

  // Opened again, the document is ready at once: it was converted once.
  view_->reload();
  ASSERT_TRUE(WaitUntil([&] { return loads_ == 2; }, 60000));
  ASSERT_TRUE(WaitForJs("dts_pageCount", 3, 10000));
  EXPECT_EQ(Js("dts_currentPage").toInt(), 1);
}

TEST_F(ViewPageTest, FileLibreOfficeCannotReadGetsAPageThatSaysSo) {
  const QString file = dir_.path() + "/broken.pptx";
  QFile broken(file);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  for (int i = 0; i < 4096; ++i) broken.write(QByteArray(1, static_cast<char>(i * 73 + 11)));
  broken.close();
  Open(file.toStdString());
  ASSERT_TRUE(WaitForJs(
      "document.body.innerText.indexOf('LibreOffice could not read it') >= 0", true,
      kConversionMs));
  EXPECT_EQ(Js("dts_pageCount").toInt(), 0);
  EXPECT_EQ(Js("dts_currentPage").toInt(), 0);
}

}  // namespace
