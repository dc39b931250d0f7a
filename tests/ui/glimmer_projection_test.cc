// The main window against real stand-in boxes (lumacast-box) in the test's network namespace: the
// answers a box can give, the projecting layout, and every way a projection ends.
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>

#include "tests/ui/box_helpers.h"
#include "tests/ui/glimmer_window_helpers.h"
#include "tests/ui/ui_test_env.h"
#include "ui/link_code_history.h"

namespace {

using namespace ui_test;

class GlimmerProjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Environment::namespaceReady()) GTEST_SKIP() << "needs root for a network namespace";
    QFile::remove(LinkCodeHistory::defaultPath());
    window_ = std::make_unique<GlimmerDialog>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  QWidget* w() { return window_.get(); }

  // Types the box's code and presses the start button; returns once the window's wait is over.
  void StartDesktop(const char* address) {
    TypeCode(w(), 0, CodeOf(address));
    Click(StartButton(w()));
  }

  // The start button's colour at its centre, as the window draws it.
  QColor StartButtonColour() {
    QPushButton* button = StartButton(w());
    return button->grab().toImage().pixelColor(button->width() / 2, button->height() - 8);
  }

  // Every widget of the idle layout of the desktop mode is back.
  void ExpectIdleDesktopLayout() {
    EXPECT_EQ(window_->state(), Pc_State_Idle);
    EXPECT_EQ(StartButton(w())->text(), "Desktop Projection");
    EXPECT_TRUE(CodeRow(w(), 0)->isVisible());
    EXPECT_TRUE(Child<QWidget>(w(), "modeRow")->isVisible());
    EXPECT_TRUE(Child<QWidget>(w(), "addRowLabel")->isVisible());
    EXPECT_TRUE(MessageLabel(w())->isVisible());
    EXPECT_FALSE(Child<QWidget>(w(), "chooseButton")->isVisible());
    const QColor colour = StartButtonColour();
    EXPECT_GT(colour.green(), colour.red()) << colour.name().toStdString();
  }

  std::unique_ptr<GlimmerDialog> window_;
};

TEST_F(GlimmerProjectionTest, AcceptanceMinimisesAndDisconnectRestoresTheLayout) {
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box, kBoxAddress));
  TypeCode(w(), 1, "HIDDN");  // a hidden row's code, remembered on acceptance as well
  StartDesktop(kBoxAddress);

  EXPECT_EQ(window_->state(), Pc_State_Server_Accept_Projection);
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_EQ(StartButton(w())->text(), "Disconnect");
  const QColor colour = StartButtonColour();
  EXPECT_GT(colour.red(), 2 * colour.green()) << colour.name().toStdString();
  EXPECT_FALSE(CodeRow(w(), 0)->isVisible());
  EXPECT_FALSE(Child<QWidget>(w(), "modeRow")->isVisible());
  EXPECT_FALSE(Child<QWidget>(w(), "addRowLabel")->isVisible());
  EXPECT_GE(WaitBoxEvent(box, "projection_start", 5000), 0);
  // The desktop reaches the box.
  EXPECT_GE(WaitBoxLine(
                box, [](const std::string& l) { return JsonNumber(l, "pictures") > 10; }, 20000),
            0);

  window_->showNormal();  // as from the task bar
  // An answer that comes after the acceptance leaves the projection on show: Disconnect stops.
  window_->onPeerBusy();
  EXPECT_EQ(StartButton(w())->text(), "Disconnect");
  const size_t before_stop = box.line_count();
  Click(StartButton(w()));
  ExpectIdleDesktopLayout();
  EXPECT_GE(WaitBoxEvent(box, "stop_received", 5000, before_stop), 0);
  EXPECT_GE(WaitBoxEvent(box, "projection_end", 5000, before_stop), 0);

  window_.reset();
  QFile history(LinkCodeHistory::defaultPath());
  ASSERT_TRUE(history.open(QIODevice::ReadOnly));
  EXPECT_EQ(history.readAll(), CodeOf(kBoxAddress).toUtf8() + "\nHIDDN");
}

TEST_F(GlimmerProjectionTest, RefusalsShowTheirTextsAndLeaveTheWindowReady) {
  // The box that never answers comes first: the button works again for the next box.
  const struct {
    const char* policy;
    const char* message;
    int min_ms;
  } cases[] = {
      {"silent", "No TV found!", 4000},
      {"reject", "Projection is rejected!", 0},
      {"busy", "TV is used by other pc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    BoxProcess box;
    ASSERT_TRUE(StartBox(&box, kBoxAddress, {"--policy", c.policy}));
    QElapsedTimer waited;
    waited.start();
    StartDesktop(kBoxAddress);
    EXPECT_GE(waited.elapsed(), c.min_ms);
    EXPECT_LT(waited.elapsed(), c.min_ms + 3000);
    EXPECT_EQ(MessageLabel(w())->text(), c.message);
    EXPECT_EQ(window_->state(), Pc_State_Idle);
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_GE(WaitBoxEvent(box, "answer", 5000), 0);
    EXPECT_EQ(CountBoxEvents(box, "projection_start"), 0);
    // The attempt is given up: the box's connection closes.
    EXPECT_GE(WaitBoxEvent(box, "disconnected", 5000), 0);
  }
}

TEST_F(GlimmerProjectionTest, ClosingTheWindowStopsTheProjection) {
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box, kBoxAddress));
  StartDesktop(kBoxAddress);
  ASSERT_EQ(window_->state(), Pc_State_Server_Accept_Projection);
  ASSERT_GE(WaitBoxEvent(box, "projection_start", 5000), 0);
  Click(Child<QLabel>(w(), "closeLabel"));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->state(), Pc_State_Idle);
  EXPECT_GE(WaitBoxEvent(box, "stop_received", 5000), 0);
}

// Two statistics lines in a row from `from` on with the same count of RTP packets: the stream no
// longer reaches the box (a running one sends at least a picture a second).
bool StreamStopsReaching(BoxProcess& box, size_t from) {
  return QTest::qWaitFor(
      [&] {
        long last = -1;
        const std::vector<std::string> lines = box.lines();
        for (size_t i = from; i < lines.size(); ++i) {
          if (!JsonField(lines[i], "event").empty() || JsonField(lines[i], "packets").empty()) {
            continue;
          }
          const long packets = JsonNumber(lines[i], "packets");
          if (packets == last) return true;
          last = packets;
        }
        return false;
      },
      10000);
}

TEST_F(GlimmerProjectionTest, TheBoxEndingTheProjectionRestoresTheWindow) {
  const struct {
    const char* option;
    const char* box_event;
  } cases[] = {
      {"--stop-after", "stop_sent"},
      // The box answers the start again, rejecting or busy, after it accepted: the projection
      // ends as by its stop, and the stream with it.
      {"--reject-after", "late_answer"},
      {"--busy-after", "late_answer"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ++round;
    BoxProcess box;
    ASSERT_TRUE(StartBox(&box, kBoxAddress, {c.option, "1"}));
    StartDesktop(kBoxAddress);
    ASSERT_EQ(window_->state(), Pc_State_Server_Accept_Projection);
    const int ended = WaitBoxEvent(box, c.box_event, 10000);
    ASSERT_GE(ended, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->state() == Pc_State_Idle; }, 10000));
    ExpectIdleDesktopLayout();
    EXPECT_TRUE(WaitForUiLog("stop projection by ui thread", round));
    EXPECT_TRUE(StreamStopsReaching(box, static_cast<size_t>(ended)));
    EXPECT_EQ(CountBoxEvents(box, "stop_received"), 0);
    window_->showNormal();
  }
}

TEST_F(GlimmerProjectionTest, TwoBoxesProjectTogether) {
  BoxProcess first, second;
  ASSERT_TRUE(StartBox(&first, kBoxAddress));
  ASSERT_TRUE(StartBox(&second, kSecondBoxAddress));
  Click(Child<QLabel>(w(), "addRowLabel"));
  TypeCode(w(), 0, CodeOf(kBoxAddress));
  TypeCode(w(), 1, CodeOf(kSecondBoxAddress));
  Click(StartButton(w()));
  ASSERT_EQ(window_->state(), Pc_State_Server_Accept_Projection);
  for (BoxProcess* box : {&first, &second}) {
    EXPECT_GE(WaitBoxLine(
                  *box, [](const std::string& l) { return JsonNumber(l, "pictures") > 5; }, 20000),
              0);
  }
  window_->showNormal();
  Click(StartButton(w()));
  for (BoxProcess* box : {&first, &second}) EXPECT_GE(WaitBoxEvent(*box, "stop_received", 5000), 0);
  // Two rows are shown again, as before the projection.
  EXPECT_TRUE(CodeRow(w(), 1)->isVisible());
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
