// The screen source against a private Xvfb and a recording capture input: the I420 pictures
// handed to the engine are the screen's, the cursor is drawn in at its hotspot only when asked
// (and never leaks into the next picture), at most 50 pictures a second, and start/stop own the
// capture device exactly.
#include <gtest/gtest.h>

#include "engine/capture/vie_capturer.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/vie_capture.h"
#include "virtual_camera/desktop_frame_source.h"

#include <dirent.h>
#include <libyuv/convert.h>
#include <stdlib.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"
#include "tests/sanitizer_threads.h"

namespace {

struct RecordingInput : engine::ViEExternalCapture {
  int IncomingFrame(const unsigned char* data, size_t length, uint16_t width, uint16_t height,
                    engine::RawVideoType type, unsigned long long capture_time) override {
    std::lock_guard<std::mutex> hold(mutex);
    last.assign(data, data + length);
    last_width = width;
    last_height = height;
    ok_type = ok_type && type == engine::kVideoI420 && capture_time == 0;
    ++count;
    return 0;
  }
  // Keeps one picture in `keep_every` (1: all), counting the decisions.
  int DecideIncomingFrame() override {
    const int n = decisions++;
    if (n % keep_every.load() != 0) return 1;
    ++kept;
    return 0;
  }
  int IncomingDecidedFrame(const unsigned char* data, size_t length, uint16_t width,
                           uint16_t height, engine::RawVideoType type,
                           unsigned long long capture_time) override {
    ++decided_handed;
    return IncomingFrame(data, length, width, height, type, capture_time);
  }
  std::atomic<int> keep_every{1};
  std::atomic<int> decisions{0}, kept{0}, decided_handed{0};
  std::mutex mutex;
  std::vector<uint8_t> last;
  int last_width = 0, last_height = 0;
  bool ok_type = true;
  std::atomic<int> count{0};
};

struct FakeCapture : engine::ViECapture {
  int Release() override { return 0; }
  int AllocateExternalCaptureDevice(int& id, engine::ViEExternalCapture*& external) override {
    if (refuse) return -1;
    id = 1000;
    external = &input;
    ++allocated;
    return 0;
  }
  int ConnectCaptureDevice(int, int) override { return 0; }
  int DisconnectCaptureDevice(int) override { return 0; }
  int ReleaseCaptureDevice(int id) override {
    released += id == 1000 ? 1 : 0;
    return id == 1000 ? 0 : -1;
  }
  RecordingInput input;
  bool refuse = false;
  int allocated = 0;
  int released = 0;
};

// The engine's own capture device (8 picture buffers, lent to the source, delivered by its
// thread), reached through a pass-through that counts how the source uses it.
class CountingDevice : public engine::ViEExternalCapture {
 public:
  CountingDevice() : device(1000, engine::Clock::GetRealTimeClock()) {}
  int IncomingFrame(const unsigned char* data, size_t length, uint16_t width, uint16_t height,
                    engine::RawVideoType type, unsigned long long capture_time) override {
    ++copied;
    return device.IncomingFrame(data, length, width, height, type, capture_time);
  }
  int DecideIncomingFrame() override { return device.DecideIncomingFrame(); }
  int IncomingDecidedFrame(const unsigned char* data, size_t length, uint16_t width,
                           uint16_t height, engine::RawVideoType type,
                           unsigned long long capture_time) override {
    ++copied;
    return device.IncomingDecidedFrame(data, length, width, height, type, capture_time);
  }
  int LendDecidedFrame(uint16_t width, uint16_t height, engine::I420Frame** frame) override {
    const int result = device.LendDecidedFrame(width, height, frame);
    ++(result == 0 ? lent : result == -1 ? refused : not_lent);
    return result;
  }
  int QueueLentFrame(unsigned long long capture_time) override {
    ++queued;
    return device.QueueLentFrame(capture_time);
  }
  void ReturnLentFrame() override {
    ++returned;
    device.ReturnLentFrame();
  }

  engine::ViECapturer device;
  std::atomic<int> copied{0}, lent{0}, refused{0}, not_lent{0}, queued{0}, returned{0};
};

struct DeviceCapture : engine::ViECapture {
  int Release() override { return 0; }
  int AllocateExternalCaptureDevice(int& id, engine::ViEExternalCapture*& external) override {
    id = 1000;
    external = &input;
    return 0;
  }
  int ConnectCaptureDevice(int, int) override { return 0; }
  int DisconnectCaptureDevice(int) override { return 0; }
  int ReleaseCaptureDevice(int id) override { return id == 1000 ? 0 : -1; }
  CountingDevice input;
};

// The encoder side of the device: keeps the Y plane of every picture delivered, and can hold a
// delivery (so that the device's buffers fill up).
class HoldingEncoder : public engine::ViEFrameCallback {
 public:
  void DeliverFrame(const engine::I420Frame& frame) override {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !hold_; });
    const uint8_t* y = frame.buffer(engine::kYPlane);
    std::vector<uint8_t> luma;
    for (int row = 0; row < frame.height(); ++row) {
      const uint8_t* line = y + static_cast<size_t>(row) * frame.stride(engine::kYPlane);
      luma.insert(luma.end(), line, line + frame.width());
    }
    lumas_.push_back(std::move(luma));
  }
  int GetCurrentEncodingFrameRate() override { return 0; }  // no decimation

  void Hold(bool hold) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = hold;
    }
    cv_.notify_all();
  }
  size_t delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lumas_.size();
  }
  std::vector<uint8_t> luma(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lumas_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<std::vector<uint8_t>> lumas_;
};

bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

constexpr int kWidth = 320, kHeight = 240;

uint32_t Pattern(int x, int y) {
  return (x * 5 & 0xff) << 16 | (y * 3 & 0xff) << 8 | 0x40;
}

// The Y plane libyuv makes of the drawn pattern.
std::vector<uint8_t> ReferenceY() {
  std::vector<uint32_t> bgra(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) bgra[y * kWidth + x] = Pattern(x, y) | 0xff000000u;
  std::vector<uint8_t> i420(kWidth * kHeight * 3 / 2);
  uint8_t* u = i420.data() + kWidth * kHeight;
  libyuv::ARGBToI420(reinterpret_cast<uint8_t*>(bgra.data()), kWidth * 4, i420.data(), kWidth, u,
                     kWidth / 2, u + kWidth * kHeight / 4, kWidth / 2, kWidth, kHeight);
  return std::vector<uint8_t>(i420.begin(), i420.begin() + kWidth * kHeight);
}

class DesktopFrameSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty());
    painter_ = XOpenDisplay(server_.name());
    ASSERT_NE(painter_, nullptr);
    DrawOnRoot(painter_, 0, 0, kWidth, kHeight, Pattern);
    // White left half, black right half, 32 x 32, hotspot (5, 7), pointer at (100, 60).
    cursor_ = SetRootCursor(painter_, 32, 5, 7);
    XWarpPointer(painter_, 0, DefaultRootWindow(painter_), 0, 0, 0, 0, 100, 60);
    XSync(painter_, False);
  }
  void TearDown() override {
    if (painter_) {
      XFreeCursor(painter_, cursor_);
      XCloseDisplay(painter_);
    }
  }
  // Waits (up to 5 s) until `n` more pictures have arrived; returns a copy of the last one.
  std::vector<uint8_t> NextPictures(int n) {
    int target = capture_.input.count + n;
    for (int i = 0; i < 500 && capture_.input.count < target; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(capture_.input.mutex);
    return capture_.input.last;
  }

  // Threads of this process.
  static size_t Threads() {
    StartSanitizerThreads();
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
      while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
      closedir(dir);
    }
    return count;
  }

  XvfbServer server_{kWidth, kHeight};
  size_t threads_before_ = 0;
  Display* painter_ = nullptr;
  Cursor cursor_ = 0;
  FakeCapture capture_;
};

TEST_F(DesktopFrameSourceTest, PicturesMatchTheScreenWithTheCursorDrawnAtItsHotspot) {
  threads_before_ = Threads();
  DesktopFrameSource source(&capture_, server_.name());
  ASSERT_TRUE(source.StartDesktopCapture(true));
  EXPECT_EQ(source.capture_id(), 1000);
  std::vector<uint8_t> picture = NextPictures(3);
  ASSERT_EQ(picture.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
  EXPECT_EQ(capture_.input.last_width, kWidth);
  EXPECT_EQ(capture_.input.last_height, kHeight);
  EXPECT_TRUE(capture_.input.ok_type);

  const std::vector<uint8_t> reference = ReferenceY();
  // The cursor covers x 95..126, y 53..84: white (Y 235) on its left half, black (16) on its
  // right; everything else is the screen as drawn.
  int mismatches = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t got = picture[y * kWidth + x];
      int want = reference[y * kWidth + x];
      if (x >= 95 && x < 127 && y >= 53 && y < 85) want = x < 111 ? 235 : 16;
      if (std::abs(got - want) > 1) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);

  // The cursor moves off: the next pictures show no trace of where it was.
  XWarpPointer(painter_, 0, DefaultRootWindow(painter_), 0, 0, 0, 0, 300, 230);
  XSync(painter_, False);
  picture = NextPictures(3);
  for (int y = 53; y < 85; ++y)
    for (int x = 95; x < 127; ++x)
      ASSERT_NEAR(picture[y * kWidth + x], reference[y * kWidth + x], 1) << x << "," << y;
  // Clipped at the bottom-right corner: only its top-left 25 x 17 pixels are drawn (cursor
  // columns 0..15 white, 16..24 black).
  EXPECT_NEAR(picture[(kHeight - 1) * kWidth + kWidth - 1], 16, 1);
  EXPECT_NEAR(picture[223 * kWidth + 295], 235, 1);
  EXPECT_NEAR(picture[(kHeight - 1) * kWidth + 310], 235, 1);
  EXPECT_NEAR(picture[222 * kWidth + 295], reference[222 * kWidth + 295], 1);
  EXPECT_NEAR(picture[223 * kWidth + 294], reference[223 * kWidth + 294], 1);

  EXPECT_TRUE(source.StopDesktopCapture());
  EXPECT_EQ(capture_.released, 1);
  // Nothing after the stop: the capture thread is gone.
  EXPECT_EQ(Threads(), threads_before_);
}

TEST_F(DesktopFrameSourceTest, WithoutDrawCursorThePicturesAreTheScreenOnly) {
  DesktopFrameSource source(&capture_, server_.name());
  ASSERT_TRUE(source.StartDesktopCapture(false));
  std::vector<uint8_t> picture = NextPictures(2);
  ASSERT_EQ(picture.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
  const std::vector<uint8_t> reference = ReferenceY();
  for (int i = 0; i < kWidth * kHeight; ++i) ASSERT_NEAR(picture[i], reference[i], 1) << i;
  EXPECT_TRUE(source.StopDesktopCapture());
}

TEST_F(DesktopFrameSourceTest, AtMostFiftyPicturesASecond) {
  ScreenAnimator moving(server_.name(), kWidth - 8, kHeight - 8);
  DesktopFrameSource source(&capture_, server_.name());
  ASSERT_TRUE(source.StartDesktopCapture(false));
  NextPictures(1);
  int first = capture_.input.count;
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  int handed = capture_.input.count - first;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(handed, seconds * 50 + 1);
  EXPECT_GT(handed, 0);
  source.StopDesktopCapture();
}

// The device decides before each grab: a picture it drops is never grabbed or converted, and the
// kept ones arrive as decided (no second arrival is recorded for them).
TEST_F(DesktopFrameSourceTest, PictureDroppedBeforeTheGrabIsNeverGrabbed) {
  capture_.input.keep_every = 3;
  ScreenAnimator moving(server_.name(), kWidth - 8, kHeight - 8);
  DesktopFrameSource source(&capture_, server_.name());
  ASSERT_TRUE(source.StartDesktopCapture(true));
  NextPictures(5);
  ASSERT_TRUE(source.StopDesktopCapture());
  const RecordingInput& in = capture_.input;
  ASSERT_GE(in.count.load(), 5);
  EXPECT_EQ(source.captures_failed(), 0u);
  // Every grab (successful or not) follows a keep; every drop is a pass without one.
  EXPECT_EQ(source.pictures_captured() + source.captures_failed(),
            static_cast<uint64_t>(in.kept.load()));
  EXPECT_EQ(source.pictures_skipped(), static_cast<uint64_t>(in.decisions - in.kept));
  EXPECT_EQ(in.decided_handed.load(), in.kept.load());
  EXPECT_EQ(in.count.load(), in.kept.load());  // nothing took the undecided way in
  EXPECT_GE(in.decisions.load(), 3 * in.kept.load() - 2);
}

// With the engine's real device every picture is converted straight into a lent buffer. While
// all 8 are queued a new picture is dropped before its conversion, and the queued ones reach the
// encoder as they were: none is overwritten.
TEST_F(DesktopFrameSourceTest, LentBuffersCarryTheScreenAndQueuedOnesAreNeverOverwritten) {
  DeviceCapture capture;
  CountingDevice& input = capture.input;
  HoldingEncoder encoder;
  input.device.RegisterFrameCallback(&encoder);
  ASSERT_EQ(input.device.Start(), 0);
  // Only changed pictures are sent: a corner keeps changing, and it is left out of the
  // comparisons below.
  ScreenAnimator moving(server_.name(), kWidth - 8, kHeight - 8);
  auto in_corner = [](size_t i) {
    return static_cast<int>(i % kWidth) >= kWidth - 8 && static_cast<int>(i / kWidth) >= kHeight - 8;
  };
  DesktopFrameSource source(&capture, server_.name());
  ASSERT_TRUE(source.StartDesktopCapture(false));
  const std::vector<uint8_t> reference = ReferenceY();
  auto mismatches = [&](const std::vector<uint8_t>& luma) {
    if (luma.size() != reference.size()) return static_cast<int>(reference.size());
    int count = 0;
    for (size_t i = 0; i < luma.size(); ++i)
      count += !in_corner(i) && std::abs(luma[i] - reference[i]) > 1;
    return count;
  };
  ASSERT_TRUE(WaitFor([&] { return encoder.delivered() >= 3; }));
  EXPECT_EQ(mismatches(encoder.luma(2)), 0);

  // The encoder stalls: one picture in its hands, seven queued, and then no buffer is free.
  encoder.Hold(true);
  ASSERT_TRUE(WaitFor([&] { return input.refused.load() >= 1; }));
  const size_t before_stall = encoder.delivered();
  const int lent_at_stall = input.lent.load();
  EXPECT_EQ(input.device.queued_frames(), engine::ViECapturer::kFrameBuffers - 1);
  // The screen changes while the buffers are full: its pictures are grabbed and dropped.
  DrawOnRoot(painter_, 0, 0, kWidth, kHeight, [](int, int) { return 0x00FFFFFFu; });
  XSync(painter_, False);
  const uint64_t grabbed = source.pictures_captured();
  const int refused = input.refused.load();
  ASSERT_TRUE(WaitFor([&] {
    return source.pictures_captured() >= grabbed + 3 && input.refused.load() >= refused + 3;
  }));
  EXPECT_EQ(input.lent.load(), lent_at_stall);  // nothing lent while every buffer is queued

  encoder.Hold(false);
  const size_t stalled = engine::ViECapturer::kFrameBuffers;
  ASSERT_TRUE(WaitFor([&] { return encoder.delivered() >= before_stall + stalled + 2; }));
  ASSERT_TRUE(source.StopDesktopCapture());
  input.device.Stop();
  input.device.RegisterFrameCallback(nullptr);

  // The 8 pictures queued during the stall are the old screen, the ones after them the new
  // one (white).
  for (size_t i = before_stall; i < before_stall + stalled; ++i) {
    EXPECT_EQ(mismatches(encoder.luma(i)), 0) << "picture " << i;
  }
  const std::vector<uint8_t> last = encoder.luma(encoder.delivered() - 1);
  size_t white = 0;
  for (size_t i = 0; i < last.size(); ++i) white += in_corner(i) || last[i] == 235;
  EXPECT_EQ(white, last.size());
  // Every picture took a lent buffer: lent, filled and queued, none copied in.
  EXPECT_EQ(input.copied.load(), 0);
  EXPECT_EQ(input.not_lent.load(), 0);
  EXPECT_EQ(input.queued.load(), input.lent.load());
  EXPECT_EQ(input.returned.load(), 0);
}

TEST_F(DesktopFrameSourceTest, DeviceRefusedStartsNothingAndStopsAreSafe) {
  capture_.refuse = true;
  DesktopFrameSource refused(&capture_, server_.name());
  EXPECT_FALSE(refused.StartDesktopCapture(true));
  EXPECT_EQ(refused.capture_id(), -1);
  EXPECT_FALSE(refused.StopDesktopCapture());
  EXPECT_EQ(capture_.released, 0);

  capture_.refuse = false;
  {
    DesktopFrameSource source(&capture_, server_.name());
    ASSERT_TRUE(source.StartDesktopCapture(true));
    EXPECT_FALSE(source.StartDesktopCapture(true));  // one loop per source
  }                                                  // the destructor stops and releases
  EXPECT_EQ(capture_.allocated, 1);
  EXPECT_EQ(capture_.released, 1);
}

}  // namespace
