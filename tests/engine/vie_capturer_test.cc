#include "engine/capture/vie_capturer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {
namespace {

// Counts deliveries and answers a fixed encoder frame rate; can hold a delivery to fill the
// queue.
class CountingEncoder : public ViEFrameCallback {
 public:
  explicit CountingEncoder(int frame_rate) : frame_rate_(frame_rate) {}
  void DeliverFrame(const I420Frame& frame) override {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait(lock, [this] { return !hold_; });
    first_luma.push_back(frame.buffer(kYPlane)[0]);
    render_times.push_back(frame.render_time_ms());
    ++delivered;
  }
  int GetCurrentEncodingFrameRate() override { return frame_rate_; }
  void Hold(bool hold) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      hold_ = hold;
    }
    cv_.notify_all();
  }
  std::atomic<int> delivered{0};
  std::vector<uint8_t> first_luma;
  std::vector<int64_t> render_times;

 private:
  int frame_rate_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool hold_ = false;
};

void WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class ViECapturerTest : public testing::Test {
 protected:
  ViECapturerTest() : picture_(I420Frame::PackedSize(64, 36), 16) {}

  // `seconds` of pictures at 50/s on the simulated clock, each delivered before the next.
  int Feed(ViECapturer* capturer, CountingEncoder* encoder, int count) {
    int passed = 0;
    for (int i = 0; i < count; ++i) {
      clock_.AdvanceTimeMilliseconds(20);
      const int before = encoder->delivered.load();
      const int r = capturer->IncomingFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420);
      EXPECT_GE(r, 0);
      if (r == 0) {
        ++passed;
        WaitUntil([&] { return encoder->delivered.load() > before; });
      }
    }
    return passed;
  }

  SimulatedClock clock_{50000};
  std::vector<uint8_t> picture_;
};

TEST_F(ViECapturerTest, DecimatesTo18OnceRIsKnownAndPassesAllWhileRIsZero) {
  struct Case {
    int encoder_rate;
    int low, high;  // pictures passed in the last 5 s of 10 s at 50/s
  } cases[] = {{18, 85, 95}, {20, 95, 105}, {0, 250, 250}};
  for (const Case& c : cases) {
    ViECapturer capturer(1000, &clock_);
    CountingEncoder encoder(c.encoder_rate);
    capturer.RegisterFrameCallback(&encoder);
    ASSERT_EQ(capturer.Start(), 0);
    Feed(&capturer, &encoder, 250);
    const int passed = Feed(&capturer, &encoder, 250);
    EXPECT_GE(passed, c.low) << c.encoder_rate;
    EXPECT_LE(passed, c.high) << c.encoder_rate;
    EXPECT_EQ(capturer.current_encoding_frame_rate(), c.encoder_rate);
    capturer.Stop();
  }
}

// Deciding before the picture exists (DecideIncomingFrame, then IncomingDecidedFrame for the
// kept ones) keeps exactly the pictures IncomingFrame keeps for the same arrival times.
TEST_F(ViECapturerTest, DecidingBeforeTheGrabKeepsTheSamePictures) {
  struct Case {
    const char* name;
    int encoder_rate;
    std::vector<int> gaps_ms;  // repeated until `count` arrivals
    int count;
  } cases[] = {
      {"50/s to 18", 18, {20}, 300},
      {"40/s to 25", 25, {25}, 300},
      {"jittered to 18", 18, {12, 31, 20, 27, 9, 41}, 400},
      {"stall then burst", 18, {20, 20, 20, 2600, 5, 5, 5, 20}, 300},
      {"slower than R", 20, {70}, 120},
  };
  for (const Case& c : cases) {
    ViECapturer plain(1000, &clock_), early(1001, &clock_);
    CountingEncoder plain_encoder(c.encoder_rate), early_encoder(c.encoder_rate);
    plain.RegisterFrameCallback(&plain_encoder);
    early.RegisterFrameCallback(&early_encoder);
    ASSERT_EQ(plain.Start(), 0);
    ASSERT_EQ(early.Start(), 0);
    // Each kept picture is delivered (and R read) before the next arrives, on both sides.
    auto delivered = [&](ViECapturer* capturer, CountingEncoder* encoder, int before) {
      WaitUntil([&] {
        return encoder->delivered.load() > before &&
               capturer->current_encoding_frame_rate() == c.encoder_rate;
      });
    };
    std::vector<int> plain_kept, early_kept;
    for (int i = 0; i < c.count; ++i) {
      clock_.AdvanceTimeMilliseconds(c.gaps_ms[i % c.gaps_ms.size()]);
      const int plain_before = plain_encoder.delivered.load();
      const int plain_result =
          plain.IncomingFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420);
      ASSERT_GE(plain_result, 0) << c.name;
      if (plain_result == 0) {
        plain_kept.push_back(i);
        delivered(&plain, &plain_encoder, plain_before);
      }
      const int early_before = early_encoder.delivered.load();
      const int decision = early.DecideIncomingFrame();
      ASSERT_GE(decision, 0) << c.name;
      if (decision == 0) {
        ASSERT_EQ(early.IncomingDecidedFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420),
                  0)
            << c.name;
        early_kept.push_back(i);
        delivered(&early, &early_encoder, early_before);
      }
    }
    EXPECT_EQ(plain_kept, early_kept) << c.name;
    // The decimator did work: something was dropped unless the pictures came slower than R.
    if (c.gaps_ms.size() > 1 || c.gaps_ms[0] < 1000 / c.encoder_rate) {
      EXPECT_LT(early_kept.size(), static_cast<size_t>(c.count)) << c.name;
    }
    EXPECT_EQ(early_encoder.delivered.load(), static_cast<int>(early_kept.size())) << c.name;
    plain.Stop();
    early.Stop();
  }
}

TEST_F(ViECapturerTest, DecidedPictureIsStillChecked) {
  ViECapturer capturer(1000, &clock_);
  EXPECT_EQ(capturer.DecideIncomingFrame(), 0);  // R unknown: kept
  EXPECT_EQ(capturer.IncomingDecidedFrame(picture_.data(), picture_.size() - 1, 64, 36, kVideoI420),
            -1);
  EXPECT_EQ(capturer.IncomingDecidedFrame(nullptr, picture_.size(), 64, 36, kVideoI420), -1);
  EXPECT_EQ(capturer.IncomingDecidedFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420), 0);
  EXPECT_EQ(capturer.queued_frames(), 1);  // not started: the picture waits
}

TEST_F(ViECapturerTest, FullQueueDropsTheNewPictureAndKeepsTheQueuedOnes) {
  ViECapturer capturer(1000, &clock_);
  CountingEncoder encoder(0);  // R stays 0: no decimation
  capturer.RegisterFrameCallback(&encoder);
  ASSERT_EQ(capturer.Start(), 0);
  encoder.Hold(true);
  // One picture is taken by the capture thread and held there, eight wait in the buffers.
  picture_[0] = 0;
  ASSERT_EQ(capturer.IncomingFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420), 0);
  WaitUntil([&] { return capturer.queued_frames() == 0; });
  int accepted = 0;
  for (uint8_t i = 1; i <= 12; ++i) {
    picture_[0] = i;
    clock_.AdvanceTimeMilliseconds(20);
    if (capturer.IncomingFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420) == 0)
      ++accepted;
  }
  // The held picture's buffer is still in use, so only 7 more fit.
  EXPECT_EQ(accepted, 7);
  encoder.Hold(false);
  WaitUntil([&] { return encoder.delivered.load() == 8; });
  ASSERT_EQ(encoder.delivered.load(), 8);
  EXPECT_EQ(encoder.first_luma, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Render times: the engine's clock at arrival when no capture time is given.
  EXPECT_EQ(encoder.render_times[1], 50020);
  capturer.Stop();
}

// Pictures filled in a lent buffer and pictures handed over as copies share the 8 buffers and
// reach the encoder in arrival order; a full queue lends nothing, and a buffer given back unused
// is lent again.
TEST_F(ViECapturerTest, LentBuffersShareTheQueueWithCopiedPictures) {
  ViECapturer capturer(1000, &clock_);
  CountingEncoder encoder(0);
  capturer.RegisterFrameCallback(&encoder);
  I420Frame* lent = nullptr;
  // Not started: nothing is delivered, so the queue fills.
  for (uint8_t i = 0; i < 8; ++i) {
    clock_.AdvanceTimeMilliseconds(20);
    if (i % 2 == 0) {
      picture_[0] = i;
      ASSERT_EQ(capturer.IncomingFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420), 0);
      continue;
    }
    ASSERT_EQ(capturer.LendDecidedFrame(64, 36, &lent), 0);
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(lent->width(), 64);
    EXPECT_EQ(lent->stride(kUPlane), 32);
    I420Frame* second = nullptr;
    EXPECT_EQ(capturer.LendDecidedFrame(64, 36, &second), -2);  // one at a time
    EXPECT_EQ(second, nullptr);
    lent->buffer(kYPlane)[0] = i;
    ASSERT_EQ(capturer.QueueLentFrame(), 0);
  }
  EXPECT_EQ(capturer.queued_frames(), 8);
  EXPECT_EQ(capturer.LendDecidedFrame(64, 36, &lent), -1);  // the picture would be dropped
  EXPECT_EQ(lent, nullptr);
  EXPECT_EQ(capturer.QueueLentFrame(), -1);  // nothing lent

  ASSERT_EQ(capturer.Start(), 0);
  WaitUntil([&] { return encoder.delivered.load() == 8; });
  EXPECT_EQ(encoder.first_luma, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(encoder.render_times[1], 50040);  // stamped when queued

  // A buffer given back unfilled is not delivered and is lent again.
  ASSERT_EQ(capturer.LendDecidedFrame(64, 36, &lent), 0);
  I420Frame* first = lent;
  capturer.ReturnLentFrame();
  ASSERT_EQ(capturer.LendDecidedFrame(64, 36, &lent), 0);
  EXPECT_EQ(lent, first);
  capturer.ReturnLentFrame();
  // The next picture queued is the next one delivered: nothing given back came before it.
  ASSERT_EQ(capturer.LendDecidedFrame(64, 36, &lent), 0);
  lent->buffer(kYPlane)[0] = 42;
  ASSERT_EQ(capturer.QueueLentFrame(), 0);
  WaitUntil([&] { return encoder.delivered.load() >= 9; });
  EXPECT_EQ(encoder.first_luma, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 42}));
  capturer.Stop();
}

TEST_F(ViECapturerTest, DisconnectedOrStoppedDeviceDeliversNothing) {
  ViECapturer capturer(1000, &clock_);
  CountingEncoder encoder(18);
  ASSERT_EQ(capturer.Start(), 0);
  EXPECT_EQ(capturer.Start(), -1);
  EXPECT_EQ(capturer.IncomingFrame(picture_.data(), picture_.size(), 64, 36, kVideoI420), 0);
  WaitUntil([&] { return capturer.queued_frames() == 0; });
  EXPECT_EQ(capturer.current_encoding_frame_rate(), 0);
  capturer.RegisterFrameCallback(&encoder);
  capturer.RegisterFrameCallback(nullptr);
  capturer.Stop();
  EXPECT_EQ(encoder.delivered.load(), 0);
}

}  // namespace
}  // namespace engine
