#include "engine/video_coding/vcm_video_experience.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// The 1080p profile (1000..4000 kbit/s, 18 frames/s) with the ladder on and strategy 0 (8..25).
VCMVideoExperience Ladder1080p(int current_fps = 18) {
  VCMVideoExperience ladder;
  ladder.SetAllowAdjustVideoExperience(true, false);
  ladder.SetCodec(1, 1000, 4000, 1920, 1080, 18);
  EXPECT_EQ(ladder.SetVideoAdjustStrategy(0), 0);
  ladder.set_current_frame_rate(current_fps);
  return ladder;
}

TEST(VCMVideoExperienceTest, StepsOfOneRun) {
  struct Case {
    const char* name;
    int current_fps;
    int sent_kbps;
    uint8_t loss;
    float sent_fps;
    bool stepped;
    int bitrate, fps;
  } cases[] = {
      // Down: 1600 - trunc(30 x 0.5 / 255 x 1600) = 1506; frame rate 1506/1600 x 18 + 0.5 -> 17.
      {"down", 18, 1600, 30, 18, true, 1506, 17},
      // Down with the sent rate well below the current one: the sent rate.
      {"down to sent", 18, 1600, 30, 12, true, 1506, 12},
      // Down floors: frame rate 8, bitrate the codec's minimum.
      {"down floors", 9, 1000, 255, 9, true, 1000, 8},
      // A sent frame rate below the strategy minimum blocks the step.
      {"below minimum", 18, 1600, 30, 7, false, 1600, 18},
      // No step for loss 1..12.
      {"tolerated", 18, 1600, 12, 18, false, 1600, 18},
      {"tolerated low", 18, 1600, 1, 18, false, 1600, 18},
      // Up with the sent rate far below the current one: keep the rate, scale the bitrate.
      {"up catch-up", 18, 1000, 0, 10, true, 1800, 18},
      // Up one notch: 17 + trunc(25/17 + 0.5) = 18; 18/17 x 1600 = 1694.
      {"up", 17, 1600, 0, 17, true, 1694, 18},
      // Up capped at 125 kbit/s per frame: 12 + 3 = 15 frames, 3000 -> 1875.
      {"up per-frame cap", 12, 2000, 0, 10, true, 1875, 15},
      // Up bounded by the strategy maximum (25).
      {"up to maximum", 24, 1600, 0, 23, true, 1739, 25},
      // Blocked: sent frame rate 0, at the maximum frame rate, at the maximum bitrate.
      {"sent 0 fps", 18, 1600, 0, 0, false, 1600, 18},
      {"at max fps", 25, 1600, 0, 25, false, 1600, 25},
      {"at max bitrate", 18, 4000, 0, 18, false, 4000, 18},
  };
  for (const Case& c : cases) {
    VCMVideoExperience ladder = Ladder1080p(c.current_fps);
    VideoExperienceData data;
    EXPECT_EQ(ladder.Update(&data, 1600, c.sent_kbps, c.loss, c.sent_fps), c.stepped) << c.name;
    EXPECT_EQ(data.bitrate, c.bitrate) << c.name;
    EXPECT_EQ(data.frame_rate, c.fps) << c.name;
    EXPECT_EQ(data.changed, c.stepped) << c.name;
    EXPECT_FALSE(data.size_changed);
    EXPECT_EQ(ladder.current_frame_rate(), c.fps) << c.name;
  }
}

TEST(VCMVideoExperienceTest, BitrateIsClampedToTheCodecLimitsEvenWithoutAStep) {
  VCMVideoExperience ladder = Ladder1080p();
  VideoExperienceData data;
  EXPECT_FALSE(ladder.Update(&data, 1600, 500, 5, 18));
  EXPECT_EQ(data.bitrate, 1000);
  EXPECT_FALSE(ladder.Update(&data, 1600, 6000, 5, 18));
  EXPECT_EQ(data.bitrate, 4000);
}

TEST(VCMVideoExperienceTest, HighLossBlocksStepUpsUntilThreeAttempts) {
  VCMVideoExperience ladder = Ladder1080p();
  VideoExperienceData data;
  for (int i = 0; i < 6; ++i) ladder.Update(&data, 1600, 1600, 40, 18);
  EXPECT_EQ(ladder.high_loss_count(), 6);
  ladder.set_current_frame_rate(18);
  EXPECT_FALSE(ladder.Update(&data, 1600, 1200, 0, 10));
  EXPECT_FALSE(ladder.Update(&data, 1600, 1200, 0, 10));
  EXPECT_TRUE(ladder.Update(&data, 1600, 1200, 0, 10));  // third attempt clears the count
  EXPECT_EQ(ladder.high_loss_count(), 0);
  // A down-step attempt restarts the up count; with 5 or fewer high-loss attempts ups go on.
  for (int i = 0; i < 5; ++i) ladder.Update(&data, 1600, 1600, 40, 18);
  EXPECT_TRUE(ladder.Update(&data, 1600, 1200, 0, 10));
}

TEST(VCMVideoExperienceTest, OffAspectAndStrategies) {
  VideoExperienceData data;
  VCMVideoExperience off;
  off.SetCodec(1, 1000, 4000, 1920, 1080, 18);
  off.SetVideoAdjustStrategy(0);
  EXPECT_FALSE(off.Update(&data, 1600, 1600, 30, 18));

  VCMVideoExperience cif = Ladder1080p();
  cif.SetCodec(1, 1000, 4000, 352, 288, 18);  // 11:9
  EXPECT_FALSE(cif.Update(&data, 1600, 1600, 30, 18));

  VCMVideoExperience ladder;
  EXPECT_EQ(ladder.SetVideoAdjustStrategy(1), 0);
  EXPECT_EQ(ladder.min_frame_rate(), 10);
  EXPECT_EQ(ladder.max_frame_rate(), 30);
  EXPECT_EQ(ladder.SetVideoAdjustStrategy(2), -1);
  EXPECT_EQ(ladder.max_frame_rate(), 30);  // unchanged

  // A refused strategy leaves the range 0..0: every step-up is refused and down-steps have no
  // frame-rate floor.
  VCMVideoExperience refused;
  refused.SetAllowAdjustVideoExperience(false, true);
  refused.SetCodec(1, 1000, 4000, 1920, 1080, 18);
  EXPECT_EQ(refused.SetVideoAdjustStrategy(-1), -1);
  EXPECT_FALSE(refused.Update(&data, 1600, 1600, 0, 10));
  EXPECT_TRUE(refused.Update(&data, 1600, 1600, 255, 1));
  EXPECT_EQ(data.frame_rate, 1);

  EXPECT_EQ(VCMVideoExperience::ClassifyAspect(1280, 720), VCMVideoExperience::kAspect16x9);
  EXPECT_EQ(VCMVideoExperience::ClassifyAspect(1024, 768), VCMVideoExperience::kAspect4x3);
  EXPECT_EQ(VCMVideoExperience::ClassifyAspect(1366, 768), VCMVideoExperience::kAspectOther);
}

}  // namespace
}  // namespace engine
