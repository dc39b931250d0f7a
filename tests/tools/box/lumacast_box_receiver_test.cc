// lumacast-box as a user runs it, with no options, on a screen of its own (Xvfb, 1280 x 720) in
// a network namespace of the test's own whose two addresses (10.77.0.1 and 10.77.0.2, the ends
// of a veth pair) give it two link codes. The PC (lumacast-cli, on a second Xvfb) types one of
// the codes; the box takes the projection, shows the PC's screen, and shows its codes again
// when the PC stops. Skipped where namespaces cannot be made.
//
// With LUMACAST_SCREENSHOT_DIR set, the box's screen is saved there as receiver-idle.png and
// receiver-projection.png (the pictures of the documentation).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/ds/link_code.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/cli/cli_child.h"
#include "tools/box/display/screen_composer.h"
#include "tools/cli/project_command.h"
// Xlib's macros last.
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include "tests/platform/xvfb_server.h"

namespace {

using cli_test::CliChild;

constexpr const char* kAddressA = "10.77.0.1";
constexpr const char* kAddressB = "10.77.0.2";
constexpr const char* kHostName = "living-room";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWaitMs = 15000;

// The PC's desktop: a blue background and a white window with a bar chart, whose first bar
// the test looks for on the box's screen.
constexpr int kBarLeft = 300, kBarTop = 250, kBarWidth = 120, kBarHeight = 320;
constexpr uint32_t kBarColour = 0xf28e2b;

uint32_t PcDesktop(int x, int y) {
  static const uint32_t bars[] = {kBarColour, 0x4e79a7, 0x59a14f, 0xe15759, 0xedc948};
  static const int heights[] = {kBarHeight, 220, 270, 150, 200};
  if (x < 200 || x >= 1080 || y < 120 || y >= 620) {
    return 0x1f4e79 + static_cast<uint32_t>(y / 24);  // a faint gradient
  }
  if (y < 156) return 0x3c4046;  // title bar
  for (int i = 0; i < 5; ++i) {
    const int left = kBarLeft + i * 150;
    const int top = kBarTop + kBarHeight - heights[i];
    if (x >= left && x < left + kBarWidth && y >= top && y < kBarTop + kBarHeight) return bars[i];
  }
  return y == kBarTop + kBarHeight ? 0x808080 : 0xffffff;
}

bool Near(const uint8_t* rgba, uint32_t rgb) {
  const int want[] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                      static_cast<int>(rgb & 0xff)};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(rgba[i] - want[i]) > 40) return false;
  }
  return true;
}

bool WaitFor(const std::function<bool()>& condition, int timeout_ms = kWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A connection to the box's X server: what is on its screen, and the pointer.
class BoxScreen {
 public:
  explicit BoxScreen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~BoxScreen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  RgbaImage Grab() {
    RgbaImage image;
    XImage* x =
        XGetImage(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (x == nullptr) return image;
    image.width = kWidth;
    image.height = kHeight;
    image.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
      for (int col = 0; col < kWidth; ++col) {
        const unsigned long pixel = XGetPixel(x, col, y);
        uint8_t* out = image.pixel(col, y);
        out[0] = pixel >> 16 & 0xff;
        out[1] = pixel >> 8 & 0xff;
        out[2] = pixel & 0xff;
        out[3] = 0xff;
      }
    }
    XDestroyImage(x);
    return image;
  }

  // True when the middle of the PC's first bar is on the box's screen.
  bool ShowsThePcBar() {
    RgbaImage image = Grab();
    return image.width == kWidth &&
           Near(image.pixel(kBarLeft + kBarWidth / 2, kBarTop + kBarHeight / 2), kBarColour);
  }

  // A viewable top-level window that covers the whole screen.
  bool HasFullScreenWindow() {
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      return false;
    }
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      found = XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable &&
              a.x == 0 && a.y == 0 && a.width == kWidth && a.height == kHeight;
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // True when the pointer's image has no visible pixel.
  bool PointerHidden() {
    XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
    if (cursor == nullptr) return false;
    bool hidden = true;
    for (int i = 0; i < cursor->width * cursor->height && hidden; ++i) {
      hidden = (cursor->pixels[i] >> 24 & 0xff) == 0;
    }
    XFree(cursor);
    return hidden;
  }

  void MovePointerTo(int x, int y) { MovePointer(display_, x, y); }

  void PressEscape() {
    const KeyCode key = XKeysymToKeycode(display_, XK_Escape);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XSync(display_, False);
  }

  void Save(const char* name) {
    const char* dir = getenv("LUMACAST_SCREENSHOT_DIR");
    if (dir != nullptr && dir[0] != '\0') {
      EXPECT_EQ(WriteRgbaPng(Grab(), std::string(dir) + "/" + name), 0);
    }
  }

 private:
  Display* display_;
};

class ReceiverTest : public ::testing::Test {
 protected:
  // Every process started later (the X servers, the box, the PC) is in these namespaces: the
  // network's, and the host name's, so the name the box shows is known.
  static void SetUpTestSuite() {
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 ||
        sethostname(kHostName, strlen(kHostName)) != 0) {
      skip_ = std::string("namespaces are not allowed here: ") + std::strerror(errno);
      return;
    }
    // Both ends of the pair are the box's: two networks, two codes.
    const std::string steps[] = {
        "ip link set lo up",
        "ip link add lc0 type veth peer name lc1",
        std::string("ip addr add ") + kAddressA + "/24 dev lc0",
        std::string("ip addr add ") + kAddressB + "/24 dev lc1",
        "ip link set lc0 up",
        "ip link set lc1 up",
    };
    for (const std::string& step : steps) {
      if (system((step + " >/dev/null 2>&1").c_str()) != 0) {
        skip_ = "could not set up the namespace: " + step;
        return;
      }
    }
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    char dir[] = "/tmp/lumacast_receiver_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("LUMACAST_LOG_DIR", (dir_ + "/log").c_str(), 1);
  }

  static std::string skip_;
  std::string dir_;
};

std::string ReceiverTest::skip_;

int LastScreenLine(BoxProcess* box, const std::string& shows, size_t from) {
  return box->WaitLine(
      [&shows](const std::string& l) {
        return IsEvent(l, "screen") && JsonField(l, "shows") == shows;
      },
      kWaitMs, from);
}

TEST_F(ReceiverTest, ShowsItsCodesFullScreenTakesAProjectionAndShowsTheCodesAgain) {
  XvfbServer box_x(kWidth, kHeight);
  XvfbServer pc_x(kWidth, kHeight);
  ASSERT_FALSE(box_x.display().empty());
  ASSERT_FALSE(pc_x.display().empty());
  BoxScreen screen(box_x.display());
  ASSERT_TRUE(screen.ok());

  setenv("DISPLAY", box_x.name(), 1);
  BoxProcess box;
  ASSERT_TRUE(box.StartProgram({LUMACAST_BOX_PATH}));
  EXPECT_EQ(box.address(), "0.0.0.0");
  EXPECT_EQ(box.control_port(), 11222);
  EXPECT_EQ(box.media_port(), 11111);
  EXPECT_EQ(box.cursor_port(), 37519);

  // One code per address, loopback left out, with the machine's name.
  char code_a[8] = {}, code_b[8] = {};
  ASSERT_EQ(IpToVerfCode(kAddressA, code_a), 0);
  ASSERT_EQ(IpToVerfCode(kAddressB, code_b), 0);
  const int codes = box.WaitEvent("link_codes", kWaitMs);
  ASSERT_GE(codes, 0);
  EXPECT_EQ(JsonField(box.line(codes), "host"), kHostName);
  const std::string listed = box.line(codes);
  EXPECT_NE(listed.find(std::string("\"link_code\":\"") + code_a), std::string::npos) << listed;
  EXPECT_NE(listed.find(std::string("\"link_code\":\"") + code_b), std::string::npos) << listed;
  EXPECT_EQ(listed.find("127.0.0.1"), std::string::npos) << listed;

  // The home screen, full screen, with both codes; the pointer hides until the mouse moves.
  const int home = box.WaitLine(
      [](const std::string& l) {
        return IsEvent(l, "screen") && JsonNumber(l, "width") == kWidth &&
               JsonNumber(l, "height") == kHeight;
      },
      kWaitMs);
  ASSERT_GE(home, 0);
  EXPECT_EQ(JsonField(box.line(home), "shows"), "codes");
  const std::string shown_codes = JsonField(box.line(home), "codes");
  EXPECT_NE(shown_codes.find(code_a), std::string::npos) << shown_codes;
  EXPECT_NE(shown_codes.find(code_b), std::string::npos) << shown_codes;
  EXPECT_TRUE(WaitFor([&] { return screen.HasFullScreenWindow(); }));
  EXPECT_TRUE(WaitFor([&] { return screen.PointerHidden(); }));
  screen.MovePointerTo(100, 100);
  EXPECT_TRUE(WaitFor([&] { return !screen.PointerHidden(); }));
  EXPECT_TRUE(WaitFor([&] { return screen.PointerHidden(); }));
  EXPECT_FALSE(screen.ShowsThePcBar());
  screen.Save("receiver-idle.png");

  // The PC's desktop, its pointer out of the way, a corner that keeps changing so pictures flow.
  {
    Display* pc = XOpenDisplay(pc_x.name());
    ASSERT_NE(pc, nullptr);
    DrawOnRoot(pc, 0, 0, kWidth, kHeight, PcDesktop);
    MovePointer(pc, kWidth - 2, 2);
    XCloseDisplay(pc);
  }
  ScreenAnimator moving(pc_x.name(), 4, kHeight - 12);
  std::vector<std::string> cli_args = {LUMACAST_CLI_PATH, "project", code_b};
  CliChild cli(cli_args, dir_ + "/cli.out", pc_x.display());
  const int start = box.WaitEvent("projection_start", kWaitMs);
  ASSERT_GE(start, 0) << cli.Output() << cli.Errors();
  ASSERT_GE(LastScreenLine(&box, "picture", start), 0);
  EXPECT_TRUE(WaitFor([&] { return screen.ShowsThePcBar(); }));
  // Statistics come while pictures do, and never came while the box waited.
  EXPECT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 1; },
                         kWaitMs, start),
            0);
  for (int i = 0; i < start; ++i) EXPECT_NE(JsonField(box.line(i), "event"), "") << box.line(i);
  screen.Save("receiver-projection.png");

  // The PC stops: the codes are back at once.
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(kWaitMs), kProjectEnded) << cli.Output() << cli.Errors();
  const int end = box.WaitEvent("projection_end", kWaitMs, start);
  ASSERT_GE(end, 0);
  EXPECT_GE(LastScreenLine(&box, "codes", end), 0);
  EXPECT_TRUE(WaitFor([&] { return !screen.ShowsThePcBar(); }));

  // Escape quits.
  screen.MovePointerTo(kWidth / 2, kHeight / 2);
  screen.PressEscape();
  EXPECT_TRUE(box.WaitClosed(kWaitMs));
  EXPECT_EQ(box.Finish(false), 0);
  // Its log went to the log folder.
  EXPECT_NE(CliChild::ReadFile(dir_ + "/log/lumacast-box.log").find("box listens on"),
            std::string::npos);
}

}  // namespace
