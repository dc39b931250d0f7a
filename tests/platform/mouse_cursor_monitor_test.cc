// The XFixes cursor monitor against a private Xvfb: a new shape is reported once per change of
// the cursor, positions relative to the primary monitor on every capture, a still pointer is not
// asked for on every capture but a moved or warped one is found, and XFixes' 64-bit pixel words
// become 32-bit B, G, R, A bytes.
#include <gtest/gtest.h>

#include "platform/mouse_cursor_monitor.h"

#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"

namespace {

struct Recorder : MouseCursorMonitor::Callback {
  void OnMouseCursor(std::unique_ptr<MouseCursor> cursor) override {
    shapes.push_back(std::move(cursor));
  }
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                             const DesktopVector& position) override {
    states.push_back(state);
    positions.push_back(position);
  }
  std::vector<std::unique_ptr<MouseCursor>> shapes;
  std::vector<MouseCursorMonitor::CursorState> states;
  std::vector<DesktopVector> positions;
};

uint32_t PixelAt(const MouseCursor& cursor, int x, int y) {
  const uint8_t* p = cursor.pixels.data() + (static_cast<size_t>(y) * cursor.width + x) * 4;
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class MouseCursorMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty());
    painter_ = XOpenDisplay(server_.name());
    ASSERT_NE(painter_, nullptr);
    monitor_ = MouseCursorMonitor::CreateForScreen(server_.name());
    ASSERT_NE(monitor_, nullptr);
    monitor_->Init(&recorder_, MouseCursorMonitor::SHAPE_AND_POSITION);
  }
  void TearDown() override {
    monitor_.reset();
    if (painter_) XCloseDisplay(painter_);
  }
  void Move(int x, int y) { MovePointer(painter_, x, y); }

  XvfbServer server_{640, 480};
  Display* painter_ = nullptr;
  Recorder recorder_;
  std::unique_ptr<MouseCursorMonitor> monitor_;
};

TEST_F(MouseCursorMonitorTest, ReportsEachShapeOnceWithItsPixelsAndHotspot) {
  Cursor first = SetRootCursor(painter_, 32, 5, 7);
  monitor_->Capture();
  ASSERT_EQ(recorder_.shapes.size(), 1u);
  const MouseCursor& shape = *recorder_.shapes[0];
  EXPECT_EQ(shape.width, 32);
  EXPECT_EQ(shape.height, 32);
  EXPECT_EQ(shape.hotspot, (DesktopVector{5, 7}));
  ASSERT_EQ(shape.pixels.size(), 32u * 32u * 4u);
  EXPECT_EQ(PixelAt(shape, 0, 0), 0xffffffffu);    // white half
  EXPECT_EQ(PixelAt(shape, 31, 31), 0xff000000u);  // black half

  // Same cursor: positions only.
  monitor_->Capture();
  monitor_->Capture();
  EXPECT_EQ(recorder_.shapes.size(), 1u);
  EXPECT_EQ(recorder_.positions.size(), 3u);

  // A new shape without any movement: reported once.
  Cursor second = SetRootCursor(painter_, 16, 8, 8);
  monitor_->Capture();
  monitor_->Capture();
  ASSERT_EQ(recorder_.shapes.size(), 2u);
  EXPECT_EQ(recorder_.shapes[1]->width, 16);
  EXPECT_EQ(recorder_.shapes[1]->hotspot, (DesktopVector{8, 8}));
  XFreeCursor(painter_, first);
  XFreeCursor(painter_, second);
}

TEST_F(MouseCursorMonitorTest, PositionsAreRelativeToThePrimaryMonitor) {
  Move(10, 20);
  monitor_->Capture();
  ASSERT_EQ(recorder_.positions.size(), 1u);
  EXPECT_EQ(recorder_.positions[0], (DesktopVector{10, 20}));
  EXPECT_EQ(recorder_.states[0], MouseCursorMonitor::INSIDE);

  // The primary monitor on the right: the pointer on the left one has negative coordinates.
  monitor_->set_primary_rect_query([](Display*) { return DesktopRect{320, 40, 320, 240}; });
  EXPECT_EQ(monitor_->GetPrimaryRect(), (DesktopRect{320, 40, 320, 240}));
  monitor_->Capture();
  EXPECT_EQ(recorder_.positions[1], (DesktopVector{-310, -20}));
  EXPECT_EQ(recorder_.states[1], MouseCursorMonitor::OUTSIDE);
  Move(639, 279);
  monitor_->Capture();
  EXPECT_EQ(recorder_.positions[2], (DesktopVector{319, 239}));
  EXPECT_EQ(recorder_.states[2], MouseCursorMonitor::INSIDE);
}

TEST_F(MouseCursorMonitorTest, AsksForAStillPointerOnlyNowAndThen) {
  ASSERT_TRUE(monitor_->motion_events()) << "Xvfb has the X Input extension";
  monitor_->set_pointer_check_ms(60 * 1000);
  Move(50, 60);
  monitor_->Capture();
  const uint64_t asked = monitor_->pointer_queries();
  for (int i = 0; i < 20; ++i) monitor_->Capture();
  EXPECT_EQ(monitor_->pointer_queries(), asked);
  ASSERT_EQ(recorder_.positions.size(), 21u);
  EXPECT_EQ(recorder_.positions.back(), (DesktopVector{50, 60}));

  // Device motion is reported, so the very next capture has the new place.
  Move(70, 90);
  monitor_->Capture();
  EXPECT_EQ(recorder_.positions.back(), (DesktopVector{70, 90}));

  // A warp moves no device: it is found by the check now and then.
  monitor_->set_pointer_check_ms(20);
  XWarpPointer(painter_, 0, DefaultRootWindow(painter_), 0, 0, 0, 0, 200, 100);
  XSync(painter_, False);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder_.positions.back() != (DesktopVector{200, 100}) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    monitor_->Capture();
  }
  EXPECT_EQ(recorder_.positions.back(), (DesktopVector{200, 100}));
}

TEST_F(MouseCursorMonitorTest, ShapeOnlyModeReportsNoPositions) {
  monitor_->Init(&recorder_, MouseCursorMonitor::SHAPE_ONLY);
  monitor_->Capture();
  EXPECT_EQ(recorder_.shapes.size(), 1u);
  EXPECT_TRUE(recorder_.positions.empty());
}

TEST(MouseCursorFromXFixes, KeepsTheLow32BitsOfEachWordAsBgra) {
  // On 64-bit systems each pixel is an unsigned long whose upper half carries nothing.
  std::vector<unsigned long> words = {0x80402010UL, 0xff0000ffUL | (0xdeadUL << 32), 0};
  auto cursor = MouseCursorMonitor::FromXFixes(3, 1, 2, 0, words.data());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->pixels,
            (std::vector<uint8_t>{0x10, 0x20, 0x40, 0x80, 0xff, 0x00, 0x00, 0xff, 0, 0, 0, 0}));
  EXPECT_EQ(cursor->hotspot, (DesktopVector{2, 0}));
  EXPECT_EQ(MouseCursorMonitor::FromXFixes(0, 4, 0, 0, words.data()), nullptr);
  EXPECT_EQ(MouseCursorMonitor::FromXFixes(2, 2, 0, 0, nullptr), nullptr);
}

}  // namespace
