// The X server going away under the screen capturer and the cursor monitor: the process goes
// on, each says once that its connection is lost, and every later call fails at once.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform/x11_display.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mmpcommon/sdk_log.h"
#include "platform/mouse_cursor_monitor.h"
#include "platform/x11_screen_capturer.h"
#include "tests/platform/xvfb_server.h"

namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CollectLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.push_back(line);
}

int LostLines() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  int count = 0;
  for (const std::string& line : g_log) count += line.find("X server connection lost") != std::string::npos;
  return count;
}

class NullCallback : public MouseCursorMonitor::Callback {
 public:
  void OnMouseCursor(std::unique_ptr<MouseCursor>) override { ++shapes; }
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState, const DesktopVector&) override {
    ++positions;
  }
  int shapes = 0;
  int positions = 0;
};

TEST(X11DisplayTest, ServerKilledDuringCaptureLeavesTheProcessRunning) {
  SetSdkLogHandlerHookForTest(CollectLog);
  XvfbServer server(640, 480);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  X11ScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init(server.name()));
  std::unique_ptr<MouseCursorMonitor> cursor = MouseCursorMonitor::CreateForScreen(server.name());
  ASSERT_NE(cursor, nullptr);
  NullCallback callback;
  cursor->Init(&callback, MouseCursorMonitor::SHAPE_AND_POSITION);
  ASSERT_NE(capturer.Capture(), nullptr);
  cursor->Capture();
  EXPECT_GT(callback.positions, 0);
  EXPECT_FALSE(capturer.display_lost());

  server.Kill();
  // The first call after the kill meets the broken connection; Xlib's default would end the
  // process here.
  EXPECT_EQ(capturer.Capture(), nullptr);
  EXPECT_TRUE(capturer.display_lost());
  const int positions = callback.positions;
  cursor->Capture();
  cursor->Capture();
  EXPECT_EQ(callback.positions, positions);
  // Later calls fail at once instead of waiting on the dead connection.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(capturer.Capture(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GE(LostLines(), 1);
  EXPECT_LE(LostLines(), 2);  // once per connection, not once per call
  cursor.reset();  // closing a lost connection is safe too
  SetSdkLogHandlerHookForTest(nullptr);
}

TEST(X11DisplayTest, AConnectionOpenedAfterALostOneWorks) {
  {
    XvfbServer first(320, 240);
    ASSERT_FALSE(first.display().empty());
    X11ScreenCapturer capturer;
    ASSERT_TRUE(capturer.Init(first.name()));
    first.Kill();
    EXPECT_EQ(capturer.Capture(), nullptr);
    EXPECT_TRUE(capturer.display_lost());
  }
  XvfbServer second(320, 240);
  ASSERT_FALSE(second.display().empty());
  X11ScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init(second.name()));
  EXPECT_FALSE(capturer.display_lost());
  DesktopFrame* frame = capturer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 320);
}

}  // namespace
