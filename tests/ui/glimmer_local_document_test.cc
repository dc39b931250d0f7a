// A document projection from the main window with no document service configured: the window has
// LibreOffice make the slides on this PC and serves them itself, to the real stand-in box and to
// its own view (on 127.0.0.1), and to nobody else. The box runs in a network namespace of its own
// (10.78.0.2, the PC 10.78.0.1 over a veth pair), so it fetches from an address that is not the
// PC's, as a box on the network does.
#include <QPushButton>
#include <QUrlQuery>

#include "tests/slides/view_fetch.h"
#include "tests/tools/cli/box_namespace.h"
#include "tests/ui/document_projection_fixture.h"

namespace {

using namespace ui_test;
using slides_test::FetchStatus;

const box_namespace::Network kOwnNet{"lcp", "10.78.0.1", "10.78.0.2"};

// No service in the settings, and a slide cache of the test's own.
class GlimmerLocalDocumentTest : public DocumentProjectionFixture {
 protected:
  void StartTheBox() override {
    ASSERT_TRUE(box_namespace::StartBox(&box_, LC_BOX_PATH, kOwnNet));
    box_address_ = kOwnNet.box.c_str();
  }

  void TearDown() override {
    DocumentProjectionFixture::TearDown();
    box_namespace::RemoveLink(kOwnNet);
  }

  void PrepareDocumentService() override {
    for (const char* name : {"LUMACAST_STORAGE_API", "LUMACAST_STORAGE_UPLOAD",
                             "LUMACAST_PREVIEW_URL", "LUMACAST_CA_FILE"}) {
      qunsetenv(name);
    }
    qputenv("XDG_CACHE_HOME", cache_.path().toUtf8());
  }

  QTemporaryDir cache_;
};

TEST_F(GlimmerLocalDocumentTest, TheBoxAndThePcShowThePresentationThisPcServes) {
  // Choosing the presentation made its slides, the window following LibreOffice, then each one.
  EXPECT_TRUE(WaitForUiLog("slides made 0 of 0"));
  EXPECT_TRUE(WaitForUiLog("slides made 3 of 3"));
  ASSERT_TRUE(StartDocumentProjection());
  const int start = WaitBoxEvent(box_, "start_request", 1000);
  ASSERT_GE(start, 0);
  EXPECT_EQ(JsonField(box_.line(start), "mode"), "document");
  EXPECT_EQ(RunScript(Page(), "dts_pageCount"), 3);
  ASSERT_TRUE(BothOnPage(1, 60000));
  QTest::qWait(650);
  PressDocumentButton("nextPageButton");
  EXPECT_TRUE(BothOnPage(2));
  QTest::qWait(650);
  PressDocumentButton("prePageButton");
  EXPECT_TRUE(BothOnPage(1));

  // The PC's own view is on 127.0.0.1; the PC's other addresses may not fetch it.
  const QUrl view = Page()->url();
  EXPECT_EQ(view.host(), "127.0.0.1");
  const std::string token = QUrlQuery(view).queryItemValue("viewToken").toStdString();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(FetchStatus("127.0.0.1", view.port(), token), 200);
  EXPECT_EQ(FetchStatus(kSecondBoxAddress, view.port(), token), 403);
  EXPECT_EQ(FetchStatus(kPcAddress, view.port(), token), 403);
  EXPECT_EQ(FetchStatus(kOwnNet.pc, view.port(), token), 403);
  // The box's address names this PC by its address on the box's network.
  const int opened = WaitBoxEvent(box_, "document_open", 1000);
  ASSERT_GE(opened, 0);
  EXPECT_EQ(JsonField(box_.line(opened), "file_url").rfind("http://" + kOwnNet.pc + ":", 0), 0u)
      << box_.line(opened);

  EndWithEscape();
  EXPECT_GE(WaitBoxEvent(box_, "stop_received", 5000), 0);
  EXPECT_EQ(window_->state(), Pc_State_Idle);
  // Once it ended the views are served to nobody.
  EXPECT_EQ(FetchStatus("127.0.0.1", view.port(), token), 403);
}

// The same with LibreOffice not to be found.
class GlimmerWithoutLibreOfficeTest : public GlimmerLocalDocumentTest {
 protected:
  void PrepareDocumentService() override {
    GlimmerLocalDocumentTest::PrepareDocumentService();
    const QString bin = cache_.path() + "/no_office";
    QDir().mkpath(bin);
    QFile::link("/usr/bin/pdftoppm", bin + "/pdftoppm");
    saved_path_ = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8());
  }
  void TearDown() override {
    if (!saved_path_.isEmpty()) qputenv("PATH", saved_path_);
    GlimmerLocalDocumentTest::TearDown();
  }
  void CheckChosen() override {
    EXPECT_EQ(MessageLabel(window_.get())->text(),
              "LibreOffice is needed to show documents without a document service: install "
              "libreoffice-impress");
  }

  QByteArray saved_path_;
};

TEST_F(GlimmerWithoutLibreOfficeTest, SaysWhatIsMissingAndAsksNoBox) {
  PressDocumentStart();
  EXPECT_EQ(MessageLabel(window_.get())->text(),
            "LibreOffice is needed to show documents without a document service: install "
            "libreoffice-impress");
  EXPECT_NE(window_->state(), Pc_State_Server_Accept_Projection);
  QTest::qWait(500);
  EXPECT_EQ(CountBoxEvents(box_, "start_request"), 0);
  EXPECT_FALSE(DocumentWindow()->isVisible());
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
