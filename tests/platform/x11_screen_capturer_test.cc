// The X11 screen source against a private Xvfb: the grabbed pixels are exactly what was drawn,
// the grab follows the primary monitor's rectangle (new buffers when its size changes, cut to the
// screen), and a capturer keeps the screen saver suspended while it lives.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform/x11_screen_capturer.h"

#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/platform/xvfb_server.h"

namespace {

uint32_t Pattern(int x, int y) {
  return (static_cast<uint32_t>(x * 7 + y) & 0xff) << 16 |
         (static_cast<uint32_t>(y * 3) & 0xff) << 8 | (static_cast<uint32_t>(x ^ y) & 0xff);
}

// Checks every pixel of `frame` against Pattern shifted by (dx, dy): B, G, R bytes.
::testing::AssertionResult MatchesPattern(const DesktopFrame& frame, int dx, int dy) {
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.data + static_cast<size_t>(y) * frame.stride;
    for (int x = 0; x < frame.width; ++x) {
      uint32_t want = Pattern(x + dx, y + dy);
      if (row[x * 4] != (want & 0xff) || row[x * 4 + 1] != ((want >> 8) & 0xff) ||
          row[x * 4 + 2] != ((want >> 16) & 0xff)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct ScreenCase {
  int width;
  int height;
};

class X11ScreenCapturerTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(X11ScreenCapturerTest, GrabsWhatWasDrawnOverTheWholeScreen) {
  const ScreenCase& c = GetParam();
  XvfbServer server(c.width, c.height);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Display* painter = XOpenDisplay(server.name());
  ASSERT_NE(painter, nullptr);
  DrawOnRoot(painter, 0, 0, c.width, c.height, Pattern);

  X11ScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init(server.name()));
  EXPECT_TRUE(capturer.using_shm());
  DesktopFrame* frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, c.width);
  EXPECT_EQ(frame->height, c.height);
  EXPECT_GE(frame->stride, c.width * 4);
  EXPECT_TRUE(MatchesPattern(*frame, 0, 0));
  EXPECT_GT(frame->dpi_x, 0);

  // The same buffer serves the next grab and shows the new content.
  uint8_t* first_buffer = frame->data;
  DrawOnRoot(painter, 0, 0, c.width, c.height, [](int, int) { return 0x102030u; });
  frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->data, first_buffer);
  EXPECT_EQ(frame->data[0], 0x30);
  EXPECT_EQ(frame->data[2], 0x10);
  XCloseDisplay(painter);
}

INSTANTIATE_TEST_SUITE_P(Sizes, X11ScreenCapturerTest,
                         ::testing::Values(ScreenCase{1920, 1080}, ScreenCase{641, 479}));

TEST(X11ScreenCapturerPrimary, FollowsThePrimaryMonitorAndItsSizeChanges) {
  XvfbServer server(800, 600);
  ASSERT_FALSE(server.display().empty());
  Display* painter = XOpenDisplay(server.name());
  ASSERT_NE(painter, nullptr);
  DrawOnRoot(painter, 0, 0, 800, 600, Pattern);

  DesktopRect primary{100, 50, 320, 240};
  X11ScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init(server.name()));
  capturer.set_primary_rect_query([&](Display*) { return primary; });

  DesktopFrame* frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 240);
  EXPECT_TRUE(MatchesPattern(*frame, 100, 50));

  // A new size: the next grab has it.
  primary = DesktopRect{10, 20, 500, 301};
  frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 500);
  EXPECT_EQ(frame->height, 301);
  EXPECT_TRUE(MatchesPattern(*frame, 10, 20));

  // A monitor reaching past the screen is cut to it.
  primary = DesktopRect{600, 500, 400, 400};
  frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 200);
  EXPECT_EQ(frame->height, 100);
  EXPECT_TRUE(MatchesPattern(*frame, 600, 500));

  // Nothing to grab: no picture, and the capturer recovers afterwards.
  primary = DesktopRect{0, 0, 0, 0};
  EXPECT_EQ(capturer.Capture(), nullptr);
  primary = DesktopRect{900, 0, 100, 100};  // wholly off the screen
  EXPECT_EQ(capturer.Capture(), nullptr);
  primary = DesktopRect{0, 0, 800, 600};
  frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(MatchesPattern(*frame, 0, 0));
  XCloseDisplay(painter);
}

TEST(X11ScreenCapturerPrimary, WithoutAPrimaryMonitorTheWholeScreenIsUsed) {
  XvfbServer server(640, 480);
  ASSERT_FALSE(server.display().empty());
  Display* display = XOpenDisplay(server.name());
  ASSERT_NE(display, nullptr);
  DesktopRect rect = QueryPrimaryRect(display);
  EXPECT_EQ(rect, (DesktopRect{0, 0, 640, 480}));
  XCloseDisplay(display);
}

TEST(X11ScreenCapturerKeepAwake, ScreenSaverStaysOffWhileACapturerLives) {
  // The server's own saver timer (1 s) is the clock here.
  XvfbServer server(320, 240);
  ASSERT_FALSE(server.display().empty());
  Display* observer = XOpenDisplay(server.name());
  ASSERT_NE(observer, nullptr);
  XSetScreenSaver(observer, 1, 0, DontPreferBlanking, AllowExposures);
  XSync(observer, False);
  auto state = [&] {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(observer, DefaultRootWindow(observer), info);
    int value = info->state;
    XFree(info);
    return value;
  };
  {
    X11ScreenCapturer capturer;
    ASSERT_TRUE(capturer.Init(server.name()));
    ASSERT_NE(capturer.Capture(), nullptr);
    usleep(1300 * 1000);  // past the saver's timeout: nothing to wait for, it must not start
    EXPECT_EQ(state(), ScreenSaverOff);
  }
  // Once the capturer is gone the saver starts after its timeout.
  bool on = false;
  for (int i = 0; i < 500 && !(on = state() == ScreenSaverOn); ++i) usleep(10 * 1000);
  EXPECT_TRUE(on);
  XCloseDisplay(observer);
}

// Waits (up to 2 s) until the capturer hears of a change.
bool WaitForChange(X11ScreenCapturer* capturer) {
  for (int i = 0; i < 200; ++i) {
    if (capturer->ScreenChanged()) return true;
    usleep(10 * 1000);
  }
  return false;
}

DesktopRect Union(const std::vector<DesktopRect>& rects) {
  if (rects.empty()) return DesktopRect{};
  int32_t left = rects[0].left, top = rects[0].top;
  int32_t right = left + rects[0].width, bottom = top + rects[0].height;
  for (const DesktopRect& r : rects) {
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.left + r.width);
    bottom = std::max(bottom, r.top + r.height);
  }
  return DesktopRect{left, top, right - left, bottom - top};
}

// With damage reports, an unchanged screen reports no change, and a drawn rectangle comes back
// as the only change; the kept picture is the whole screen either way. The monitor here starts
// at (40, 30), so damage (root coordinates) must be moved into the picture.
TEST(X11ScreenCapturerDamage, OnlyWhatWasDrawnIsReportedAndGrabbed) {
  XvfbServer server(640, 480);
  ASSERT_FALSE(server.display().empty());
  Display* painter = XOpenDisplay(server.name());
  ASSERT_NE(painter, nullptr);
  DrawOnRoot(painter, 0, 0, 640, 480, Pattern);
  X11ScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init(server.name()));
  ASSERT_TRUE(capturer.damage_available());
  capturer.set_primary_rect_query([](Display*) { return DesktopRect{40, 30, 600, 450}; });
  DesktopFrame* frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->updated, (std::vector<DesktopRect>{{0, 0, 600, 450}}));
  EXPECT_FALSE(capturer.ScreenChanged());

  struct Change {
    DesktopRect drawn;     // root coordinates
    DesktopRect expected;  // picture coordinates
  };
  const Change changes[] = {
      {{141, 51, 40, 21}, {101, 21, 40, 21}},   // inside
      {{10, 10, 50, 40}, {0, 0, 20, 20}},       // partly left of and above the monitor
      {{600, 400, 40, 80}, {560, 370, 40, 80}}, // its bottom-right corner
  };
  int step = 0;
  for (const Change& c : changes) {
    ++step;
    DrawOnRoot(painter, c.drawn.left, c.drawn.top, c.drawn.width, c.drawn.height,
               [step](int x, int y) { return Pattern(x + 1000 * step, y); });
    ASSERT_TRUE(WaitForChange(&capturer)) << step;
    frame = capturer.Capture();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Union(frame->updated), c.expected) << step;
    EXPECT_FALSE(capturer.ScreenChanged()) << step;
    // Every pixel of the kept picture is the screen's.
    XImage* truth = XGetImage(painter, DefaultRootWindow(painter), 40, 30, 600, 450, AllPlanes,
                              ZPixmap);
    ASSERT_NE(truth, nullptr);
    int differing = 0;
    for (int y = 0; y < 450; ++y)
      differing += std::memcmp(frame->data + static_cast<size_t>(y) * frame->stride,
                               truth->data + static_cast<size_t>(y) * truth->bytes_per_line,
                               600 * 4) != 0;
    XDestroyImage(truth);
    EXPECT_EQ(differing, 0) << step;
  }
  // Drawing outside the monitor is reported, and the picture then lists nothing.
  DrawOnRoot(painter, 0, 0, 30, 20, [](int, int) { return 0x00ff00u; });
  ASSERT_TRUE(WaitForChange(&capturer));
  frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->updated.empty());
  XCloseDisplay(painter);
}

TEST(X11ScreenCapturerDamage, WithoutTheExtensionEveryPictureIsWhollyChanged) {
  XvfbServer server(320, 240, {"-extension", "DAMAGE"});
  ASSERT_FALSE(server.display().empty());
  Display* painter = XOpenDisplay(server.name());
  ASSERT_NE(painter, nullptr);
  DrawOnRoot(painter, 0, 0, 320, 240, Pattern);
  X11ScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init(server.name()));
  EXPECT_FALSE(capturer.damage_available());
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(capturer.ScreenChanged());
    DesktopFrame* frame = capturer.Capture();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->updated, (std::vector<DesktopRect>{{0, 0, 320, 240}}));
    EXPECT_TRUE(MatchesPattern(*frame, 0, 0));
  }
  XCloseDisplay(painter);
}

TEST(X11ScreenCapturerFailure, NoDisplayGivesNoPicture) {
  X11ScreenCapturer capturer;
  EXPECT_FALSE(capturer.Init(":65000"));
  EXPECT_EQ(capturer.Capture(), nullptr);
}

}  // namespace
