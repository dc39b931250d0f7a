#include "engine/capture/temporal_decimator.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// Feeds `seconds` of pictures at `in_fps` (evenly spaced) and counts the kept ones in the last
// `measure_seconds`, after the decimator has settled.
int KeptPerSecond(TemporalDecimator* decimator, int in_fps, int seconds, int measure_seconds) {
  const int total = in_fps * seconds;
  const int measure_from = in_fps * (seconds - measure_seconds);
  int kept = 0;
  for (int i = 0; i < total; ++i) {
    const int64_t now = 10000 + static_cast<int64_t>(i) * 1000 / in_fps;
    decimator->UpdateIncomingFrameRate(now);
    const bool drop = decimator->DropFrame();
    if (i >= measure_from && !drop) ++kept;
  }
  return kept / measure_seconds;
}

TEST(TemporalDecimatorTest, KeepsAboutTheTargetRate) {
  struct Case {
    int in_fps;
    uint32_t target;
    int low, high;
  } cases[] = {
      {50, 18, 17, 19},                    // the screen source at 50/s, the 1080p encoder at 18/s
      {50, 20, 19, 21},                    // the 720p profile
      {50, 8, 7, 9},                       // the ladder's floor
      {50, 30, 29, 31},                    // fewer drops than keeps
      {20, 18, 17, 19}, {15, 18, 15, 15},  // slower than the target: everything passes
      {50, 0, 0, 0},                       // target 0 drops everything
  };
  for (const Case& c : cases) {
    TemporalDecimator decimator;
    decimator.SetTargetFramerate(c.target);
    const int kept = KeptPerSecond(&decimator, c.in_fps, 10, 5);
    EXPECT_GE(kept, c.low) << c.in_fps << " -> " << c.target;
    EXPECT_LE(kept, c.high) << c.in_fps << " -> " << c.target;
  }
}

TEST(TemporalDecimatorTest, DisabledOrUnmeasuredKeepsEverything) {
  TemporalDecimator disabled;
  disabled.EnableTemporalDecimation(false);
  disabled.SetTargetFramerate(5);
  EXPECT_EQ(KeptPerSecond(&disabled, 50, 4, 2), 50);

  // The first picture has no earlier arrival: its rate is 0 and it is kept even at target 0.
  TemporalDecimator fresh;
  fresh.SetTargetFramerate(0);
  fresh.UpdateIncomingFrameRate(5000);
  EXPECT_EQ(fresh.incoming_frame_rate(), 0.0f);
  EXPECT_FALSE(fresh.DropFrame());
}

TEST(TemporalDecimatorTest, IncomingRateUsesTheLastTwoSeconds) {
  TemporalDecimator decimator;
  // 20 ms apart: 88 intervals at most are counted -> 50/s.
  for (int i = 0; i < 200; ++i) decimator.UpdateIncomingFrameRate(1000 + i * 20);
  EXPECT_NEAR(decimator.incoming_frame_rate(), 50.0f, 0.01f);
  // After a 3 s pause only the new arrival is inside the window: rate 0.
  decimator.UpdateIncomingFrameRate(1000 + 199 * 20 + 3000);
  EXPECT_EQ(decimator.incoming_frame_rate(), 0.0f);
  // Two arrivals at the same instant: span 0 gives rate 1.
  decimator.UpdateIncomingFrameRate(1000 + 199 * 20 + 3000);
  EXPECT_EQ(decimator.incoming_frame_rate(), 1.0f);
  // Maximum caps the target.
  decimator.SetMaxFramerate(10);
  decimator.SetTargetFramerate(18);
  EXPECT_EQ(decimator.target_frame_rate(), 10u);
}

}  // namespace
}  // namespace engine
