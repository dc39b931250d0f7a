// A media sender whose screen cannot be opened does not start: the screen source's start fails
// (and leaves its capture thread and device behind it), and so does the proxy's, with nothing
// left running.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "engine/video_engine/video_engine.h"
#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_capture.h"
#include "virtual_camera/desktop_capture_proxy.h"
#include "virtual_camera/desktop_frame_source.h"
#include "tests/sanitizer_threads.h"

namespace {

size_t ThreadCount() {
  StartSanitizerThreads();
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

TEST(NoDisplayTest, ScreenSourceRefusesToStart) {
  engine::VideoEngine* video_engine = engine::VideoEngine::Create();
  ASSERT_NE(video_engine, nullptr);
  engine::ViEBase* base = engine::ViEBase::GetInterface(video_engine);
  ASSERT_EQ(base->Init(), 0);
  engine::ViECapture* capture = engine::ViECapture::GetInterface(video_engine);
  const size_t threads = ThreadCount();
  {
    // A display that no server offers.
    DesktopFrameSource source(capture, ":9731");
    EXPECT_FALSE(source.StartDesktopCapture(true));
    EXPECT_EQ(source.capture_id(), -1);
    EXPECT_EQ(ThreadCount(), threads);
  }
  capture->Release();
  base->Release();
  engine::VideoEngine::Delete(video_engine);
}

TEST(NoDisplayTest, ProxyStartFailsAndLeavesNothingRunning) {
  unsetenv("DISPLAY");
  DesktopCaptureProxy proxy;
  const size_t threads = ThreadCount();
  std::string boxes[1] = {"127.0.0.14"};
  for (const char* version : {"", "1.0.9.1"}) {
    EXPECT_EQ(proxy.startDesktopCapture(boxes, 1, 23711, 1, version), -1) << version;
    EXPECT_FALSE(proxy.is_start_capture());
    EXPECT_EQ(ThreadCount(), threads) << version;
  }
}

}  // namespace
