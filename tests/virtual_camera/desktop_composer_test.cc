// The composer with two monitors side by side (the primary one on the right, placed through the
// capturer's and the cursor monitor's primary-monitor lookup): only the primary monitor is in the
// picture, and the cursor is drawn only while it is on the primary monitor, in its coordinates.
#include <gtest/gtest.h>

#include "virtual_camera/desktop_composer.h"

#include "platform/x11_screen_capturer.h"

#include "tests/platform/xvfb_server.h"

namespace {

constexpr uint32_t kLeftColour = 0x204060, kRightColour = 0x806040;

class DesktopComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty());
    painter_ = XOpenDisplay(server_.name());
    ASSERT_NE(painter_, nullptr);
    DrawOnRoot(painter_, 0, 0, 640, 240,
               [](int x, int) { return x < 320 ? kLeftColour : kRightColour; });
    cursor_ = SetRootCursor(painter_, 16, 0, 0);  // white left half, hotspot at its corner
    ASSERT_TRUE(composer_.Start());
    const DesktopRect primary{320, 0, 320, 240};
    capturer_->set_primary_rect_query([primary](Display*) { return primary; });
    ASSERT_NE(composer_.cursor_monitor(), nullptr);
    composer_.cursor_monitor()->set_primary_rect_query([primary](Display*) { return primary; });
  }
  void TearDown() override {
    if (painter_) {
      XFreeCursor(painter_, cursor_);
      XCloseDisplay(painter_);
    }
  }
  void Warp(int x, int y) { MovePointer(painter_, x, y); }
  static uint32_t Pixel(const DesktopFrame& frame, int x, int y) {
    const uint8_t* p = frame.data + y * frame.stride + x * 4;
    return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
  }

  XvfbServer server_{640, 240};
  Display* painter_ = nullptr;
  Cursor cursor_ = 0;
  X11ScreenCapturer* capturer_ = new X11ScreenCapturer(server_.name());  // the composer's
  DesktopComposer composer_{true, std::unique_ptr<ScreenCapturer>(capturer_), server_.name()};
};

TEST_F(DesktopComposerTest, OnlyThePrimaryMonitorWithTheCursorWhileItIsThere) {
  // Pointer on the left (secondary) monitor: the picture is the right monitor, untouched.
  Warp(100, 100);
  DesktopFrame* frame = composer_.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 240);
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 7) ASSERT_EQ(Pixel(*frame, x, y), kRightColour) << x << "," << y;
  composer_.Release(frame);

  // On the primary monitor at root (400, 50): drawn at (80, 50) of the picture.
  Warp(400, 50);
  frame = composer_.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(Pixel(*frame, 80, 50), 0xffffffu);
  EXPECT_EQ(Pixel(*frame, 79, 50), kRightColour);
  EXPECT_EQ(Pixel(*frame, 80, 49), kRightColour);
  composer_.Release(frame);
  // Released: the buffer the capturer reuses holds the screen again.
  EXPECT_EQ(Pixel(*frame, 80, 50), kRightColour);
}

}  // namespace
