// The frame sink and the frame pump: BT.601 limited-range I420 packed plane after plane (odd
// sizes included), a screen above the staging size scaled to fit instead of overflowing it, a
// read-only picture's patch converted as if drawn in, and the pump's pace (each picture once, a
// pass of at least 20 ms, an interrupt ends the wait).
#include <gtest/gtest.h>

#include "engine/capture/vie_capturer.h"
#include "engine/video_engine/clock.h"
#include "engine/video_processing/i420_frame.h"
#include "virtual_camera/desktop_frame_sink.h"
#include "virtual_camera/frame_pump.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Handed {
  std::vector<uint8_t> data;
  size_t length;
  int width;
  int height;
  int64_t at_ms;
};

// `frame`'s planes packed one after the other, without row padding.
std::vector<uint8_t> Packed(const engine::I420Frame& frame) {
  std::vector<uint8_t> packed;
  const engine::PlaneType planes[] = {engine::kYPlane, engine::kUPlane, engine::kVPlane};
  for (engine::PlaneType plane : planes) {
    const int width = plane == engine::kYPlane ? frame.width() : (frame.width() + 1) / 2;
    const int height = plane == engine::kYPlane ? frame.height() : (frame.height() + 1) / 2;
    for (int row = 0; row < height; ++row) {
      const uint8_t* line = frame.buffer(plane) + static_cast<size_t>(row) * frame.stride(plane);
      packed.insert(packed.end(), line, line + width);
    }
  }
  return packed;
}

// The encoder side of the engine's capture device: every delivered picture, packed plane after
// plane.
class PackedPictures : public engine::ViEFrameCallback {
 public:
  void DeliverFrame(const engine::I420Frame& frame) override {
    std::vector<uint8_t> packed = Packed(frame);
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(std::move(packed));
  }
  int GetCurrentEncodingFrameRate() override { return 0; }

  // Waits (up to 5 s) for `n` pictures in all.
  bool WaitFor(size_t n) {
    for (int i = 0; i < 2500 && count() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return count() >= n;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.size();
  }
  std::vector<uint8_t> picture(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.at(i);
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pictures_;
};

class SinkTest : public ::testing::Test {
 protected:
  SinkTest()
      : clock_(1000),
        pump_(
            [this](const uint8_t* d, size_t n, int w, int h) {
              handed_.push_back(
                  {std::vector<uint8_t>(d, d + n), n, w, h, clock_.TimeInMilliseconds()});
              clock_.AdvanceTimeMilliseconds(work_ms_);
            },
            &clock_,
            [this](int64_t ms) {
              waits_.push_back(ms);
              clock_.AdvanceTimeMilliseconds(ms);
            }),
        sink_(&pump_) {}

  // A BGRA picture whose left half is one colour and right half another.
  DesktopFrame Picture(int w, int h, uint32_t left_bgra, uint32_t right_bgra) {
    pixels_.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels_[static_cast<size_t>(y) * w + x] = x < w / 2 ? left_bgra : right_bgra;
    DesktopFrame frame;
    frame.width = w;
    frame.height = h;
    frame.stride = w * 4;
    frame.data = reinterpret_cast<uint8_t*>(pixels_.data());
    return frame;
  }

  engine::SimulatedClock clock_;
  int64_t work_ms_ = 3;
  std::vector<Handed> handed_;
  std::vector<int64_t> waits_;
  FramePump pump_;
  DesktopFrameSink sink_;
  std::vector<uint32_t> pixels_;
};

TEST_F(SinkTest, ConvertsWithBt601LimitedRangeIntoPackedPlanes) {
  // Colours as little-endian words 0xAARRGGBB (bytes B, G, R, A): white | red.
  struct Size {
    int w, h;
  } sizes[] = {{64, 32}, {33, 17}};
  for (const Size& s : sizes) {
    handed_.clear();
    DesktopFrame frame = Picture(s.w, s.h, 0xffffffffu, 0xffff0000u);
    sink_.OnFrame(&frame);
    ASSERT_EQ(handed_.size(), 1u);
    const Handed& h = handed_[0];
    const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
    ASSERT_EQ(h.length, static_cast<size_t>(s.w * s.h + 2 * cw * ch)) << s.w << "x" << s.h;
    EXPECT_EQ(h.length, DesktopFrameSink::I420Size(s.w, s.h));
    EXPECT_EQ(h.width, s.w);
    EXPECT_EQ(h.height, s.h);
    const uint8_t* y = h.data.data();
    const uint8_t* u = y + s.w * s.h;
    const uint8_t* v = u + cw * ch;
    // White: Y 235, U = V = 128. Red: Y 81 or 82, U 90, V 240 (BT.601, 16..235).
    EXPECT_NEAR(y[0], 235, 1);
    EXPECT_NEAR(y[s.w - 1], 82, 1);
    EXPECT_NEAR(u[0], 128, 1);
    EXPECT_NEAR(v[0], 128, 1);
    EXPECT_NEAR(u[cw - 1], 90, 1);
    EXPECT_NEAR(v[cw - 1], 240, 1);
    // Last row of each chroma plane is there (odd heights average a single row).
    EXPECT_NEAR(v[(ch - 1) * cw + cw - 1], 240, 1);
    EXPECT_NEAR(y[(s.h - 1) * s.w], 235, 1);
  }
}

TEST_F(SinkTest, FailedCaptureIsSkipped) {
  sink_.OnFrame(nullptr);
  DesktopFrame empty;
  sink_.OnFrame(&empty);
  EXPECT_TRUE(handed_.empty());
}

TEST_F(SinkTest, ScreenAboveTheStagingSizeIsScaledToFit) {
  // 5120 x 2880 (14.7 million pixels) would need 22 MB of I420.
  DesktopFrame frame = Picture(5120, 2880, 0xffffffffu, 0xff000000u);
  ASSERT_GT(DesktopFrameSink::I420Size(5120, 2880), DesktopFrameSink::kStagingBytes);
  sink_.OnFrame(&frame);
  ASSERT_EQ(handed_.size(), 1u);
  const Handed& h = handed_[0];
  EXPECT_LE(h.length, DesktopFrameSink::kStagingBytes);
  EXPECT_EQ(h.length, DesktopFrameSink::I420Size(h.width, h.height));
  EXPECT_GT(h.width, 3500);
  EXPECT_NEAR(static_cast<double>(h.width) / h.height, 16.0 / 9.0, 0.01);
  EXPECT_NEAR(h.data[0], 235, 3);           // white on the left
  EXPECT_NEAR(h.data[h.width - 1], 16, 3);  // black on the right

  // The largest picture that fits is taken as it is.
  handed_.clear();
  DesktopFrame fits = Picture(4096, 2160, 0xffffffffu, 0xffffffffu);
  sink_.OnFrame(&fits);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].width, 4096);
  EXPECT_EQ(handed_[0].length, DesktopFrameSink::kStagingBytes);
}

// Converting into a buffer the engine's capture device lends gives the same planes as the
// staging path, scaled screens included. A buffer of another size is refused; given back, it is
// not delivered and is lent again.
TEST_F(SinkTest, ConvertingIntoALentBufferMatchesTheStagingPath) {
  engine::ViECapturer device(1000, &clock_);
  PackedPictures encoder;
  device.RegisterFrameCallback(&encoder);
  ASSERT_EQ(device.Start(), 0);
  struct Size {
    int w, h;
  } sizes[] = {{33, 17}, {5120, 2880}};
  size_t queued = 0;
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.w);
    handed_.clear();
    DesktopFrame frame = Picture(s.w, s.h, 0xffffffffu, 0xffff0000u);
    sink_.OnFrame(&frame);
    ASSERT_EQ(handed_.size(), 1u);
    int width = 0, height = 0;
    sink_.ConvertedSize(&frame, &width, &height);
    ASSERT_EQ(width, handed_[0].width);
    ASSERT_EQ(height, handed_[0].height);

    engine::I420Frame* lent = nullptr;
    ASSERT_EQ(
        device.LendDecidedFrame(static_cast<uint16_t>(width), static_cast<uint16_t>(height), &lent),
        0);
    ASSERT_TRUE(sink_.ConvertInto(&frame, lent));
    ASSERT_EQ(device.QueueLentFrame(), 0);
    ++queued;
    ASSERT_TRUE(encoder.WaitFor(queued));
    EXPECT_TRUE(encoder.picture(queued - 1) == handed_[0].data);

    ASSERT_EQ(device.LendDecidedFrame(static_cast<uint16_t>(width - 2),
                                      static_cast<uint16_t>(height), &lent),
              0);
    EXPECT_FALSE(sink_.ConvertInto(&frame, lent));
    engine::I420Frame* refused = lent;
    device.ReturnLentFrame();
    ASSERT_EQ(
        device.LendDecidedFrame(static_cast<uint16_t>(width), static_cast<uint16_t>(height), &lent),
        0);
    EXPECT_EQ(lent, refused);
    device.ReturnLentFrame();
  }
  device.Stop();
  device.RegisterFrameCallback(nullptr);
  EXPECT_EQ(encoder.count(), queued);  // nothing given back was delivered

  DesktopFrame empty;
  int width = 1, height = 1;
  sink_.ConvertedSize(&empty, &width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

// A desktop's read-only picture with the cursor in its patch converts exactly as the same
// picture with the cursor drawn into it, whichever way: into the staging buffer, into a lent
// buffer whole or area by area (areas that cover the patch and areas that miss it), and scaled
// down from a screen above the staging size.
TEST_F(SinkTest, APatchConvertsAsIfDrawnIntoThePicture) {
  struct Size {
    int w, h;
  } sizes[] = {{64, 48}, {5120, 2880}};
  const DesktopRect patch_rect{30, 8, 6, 4};  // across the white | red border
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.w);
    DesktopFrame lent = Picture(s.w, s.h, 0xffffffffu, 0xffff0000u);
    lent.read_only = true;
    std::vector<uint32_t> drawn_pixels = pixels_;
    DesktopFrame drawn = lent;
    drawn.read_only = false;
    drawn.data = reinterpret_cast<uint8_t*>(drawn_pixels.data());
    std::vector<uint32_t> patch;
    for (int y = 0; y < patch_rect.height; ++y) {
      for (int x = 0; x < patch_rect.width; ++x) {
        const uint32_t green = 0xff00ff00u + static_cast<uint32_t>(x * 16 + y);
        drawn_pixels[static_cast<size_t>(patch_rect.top + y) * s.w + patch_rect.left + x] = green;
        patch.push_back(green);
      }
    }
    lent.patch_rect = patch_rect;
    lent.patch = reinterpret_cast<const uint8_t*>(patch.data());
    lent.patch_stride = patch_rect.width * 4;

    handed_.clear();
    sink_.OnFrame(&lent);
    sink_.OnFrame(&drawn);
    ASSERT_EQ(handed_.size(), 2u);
    EXPECT_TRUE(handed_[0].data == handed_[1].data) << "staging";

    int width = 0, height = 0;
    sink_.ConvertedSize(&lent, &width, &height);
    engine::I420Frame want, got;
    want.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    got.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    ASSERT_TRUE(sink_.ConvertInto(&drawn, &want));
    ASSERT_TRUE(sink_.ConvertInto(&lent, &got));
    EXPECT_TRUE(Packed(got) == Packed(want)) << "whole";
    if (width != s.w) continue;  // a scaled picture is converted whole only

    // The lent buffer held the picture without the cursor; now only some areas changed.
    const std::vector<std::vector<DesktopRect>> area_sets = {
        {DesktopRect{28, 6, 12, 8}}, {DesktopRect{0, 30, 10, 10}}, {}};
    DesktopFrame plain = lent;
    plain.patch_rect = DesktopRect{};
    plain.patch = nullptr;
    for (const std::vector<DesktopRect>& areas : area_sets) {
      ASSERT_TRUE(sink_.ConvertInto(&plain, &got));
      EXPECT_GE(sink_.ConvertAreasInto(&lent, &got, areas), patch_rect.width * patch_rect.height);
      EXPECT_TRUE(Packed(got) == Packed(want)) << "areas: " << areas.size();
    }
  }
}

TEST_F(SinkTest, PumpHandsEachPictureOnceAndAPassLastsAtLeastTwentyMs) {
  DesktopFrame frame = Picture(16, 16, 0xffffffffu, 0xffffffffu);
  int64_t start = clock_.TimeInMilliseconds();
  sink_.OnFrame(&frame);
  sink_.OnFrame(&frame);
  ASSERT_EQ(handed_.size(), 2u);
  // 3 ms of engine work, then the rest of the 20 ms interval is waited.
  EXPECT_EQ(waits_, (std::vector<int64_t>{17, 17}));
  EXPECT_EQ(handed_[1].at_ms - handed_[0].at_ms, 20);
  EXPECT_EQ(clock_.TimeInMilliseconds() - start, 40);

  // Slow engine: no wait, still only once.
  waits_.clear();
  work_ms_ = 35;
  sink_.OnFrame(&frame);
  EXPECT_EQ(handed_.size(), 3u);
  EXPECT_TRUE(waits_.empty());
}

TEST(FramePump, InterruptEndsTheWaitAtOnce) {
  int handed = 0;
  FramePump pump([&](const uint8_t*, size_t, int, int) { ++handed; },
                 engine::Clock::GetRealTimeClock());
  pump.Interrupt();
  uint8_t byte = 0;
  int64_t start = engine::Clock::GetRealTimeClock()->TimeInMilliseconds();
  pump.Deliver(&byte, 1, 1, 1, 5000, 1);  // a 1 s interval, 5 s duration
  EXPECT_EQ(handed, 1);
  EXPECT_LT(engine::Clock::GetRealTimeClock()->TimeInMilliseconds() - start, 900);
}

}  // namespace
