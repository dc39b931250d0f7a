// The send codec of each video mode, applied to the engine's own OpenH264 list entry: the two
// profiles, and the engine's defaults kept for any other mode.
#include <gtest/gtest.h>

#include "virtual_camera/send_codec_settings.h"

namespace {

struct ModeCase {
  int video_mode;
  uint16_t width, height;
  uint32_t start, min, max;
  uint8_t frame_rate;
  uint32_t qp_max;
};

TEST(SendCodecSettings, EachModeOnTheEnginesOpenH264Entry) {
  const ModeCase cases[] = {
      {0, 1920, 1080, 1600, 1000, 4000, 18, 48},
      {1, 1280, 720, 1200, 800, 4000, 20, 36},
      {2, 352, 288, 100, 30, 100, 30, 51},  // engine defaults
      {-1, 352, 288, 100, 30, 100, 30, 51},
  };
  for (const ModeCase& c : cases) {
    engine::VideoCodec codec;
    ASSERT_TRUE(engine::GetVideoCodec(0, &codec));
    ASSERT_STREQ(codec.plName, "OPENH264");
    ApplySendCodecSettings(c.video_mode, &codec);
    SCOPED_TRACE(c.video_mode);
    EXPECT_EQ(codec.codecType, engine::kVideoCodecH264);
    EXPECT_STREQ(codec.plName, "OPENH264");
    EXPECT_EQ(codec.plType, 125);
    EXPECT_EQ(codec.width, c.width);
    EXPECT_EQ(codec.height, c.height);
    EXPECT_EQ(codec.startBitrate, c.start);
    EXPECT_EQ(codec.minBitrate, c.min);
    EXPECT_EQ(codec.maxBitrate, c.max);
    EXPECT_EQ(codec.maxFramerate, c.frame_rate);
    EXPECT_EQ(codec.qpMax, c.qp_max);
    EXPECT_EQ(codec.numberOfTemporalLayers, 1);
    EXPECT_EQ(codec.keyFrameInterval, 2);
    EXPECT_EQ(codec.numberOfSimulcastStreams, 1);
    EXPECT_EQ(codec.mode, engine::kScreensharing);
    EXPECT_EQ(codec.implType, engine::kVideoCodecImplOpenH264);
  }
}

}  // namespace
