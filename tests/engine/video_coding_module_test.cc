#include "engine/video_coding/video_coding_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/codec_profiles.h"
#include "tests/engine/fake_cpu_times.h"

namespace engine {
namespace {

VideoCodec Profile1080p() {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.plName, "OPENH264");
  codec.plType = 125;
  return engine::Profile1080p(codec);
}

class VideoCodingModuleTest : public testing::Test {
 protected:
  SimulatedClock clock_{100000};
};

TEST_F(VideoCodingModuleTest, CpuBrakeTakes18To14To11To8) {
  FakeCpuTimes cpu(4, 0.85);
  VideoCodingModule vcm(&clock_, &cpu);
  ASSERT_EQ(vcm.RegisterSendCodec(Profile1080p(), 2, 1200), 0);
  EXPECT_EQ(vcm.GetCurrentEncodingFrameRate(), 18);
  EXPECT_EQ(vcm.current_bitrate_bps(), 1600000u);

  clock_.AdvanceTimeMilliseconds(1999);
  vcm.Process();
  EXPECT_EQ(vcm.GetCurrentEncodingFrameRate(), 18);  // first check 2000 ms after creation
  for (int expected : {14, 11, 8}) {
    clock_.AdvanceTimeMilliseconds(2000);
    vcm.Process();
    EXPECT_EQ(vcm.GetCurrentEncodingFrameRate(), expected);
    EXPECT_EQ(vcm.encoder()->frame_rate(), static_cast<uint32_t>(expected));
    EXPECT_EQ(vcm.media_optimization()->ladder_frame_rate(), expected);
  }
  EXPECT_EQ(vcm.current_bitrate_bps(), 1600000u);

  // A rate update from the network side hands the media optimisation's frame rate again.
  uint32_t target = 0;
  ASSERT_EQ(vcm.SetChannelParameters(1600000, 0, 50, &target), 0);
  EXPECT_EQ(vcm.GetCurrentEncodingFrameRate(), 18);
}

// OpenH264's rate control drains its budget after a large picture by pictures, not by time: a
// source that sends one picture a second would be skipped for many seconds. The module says it
// wants a picture while the last one was skipped, and a key frame asked for while the encoder
// skips is kept for the next picture.
TEST_F(VideoCodingModuleTest, SkippedPictureIsWantedAgainAndAKeyFrameRequestSurvivesIt) {
  struct Counter : EncodedImageCallback {
    int32_t Encoded(const EncodedImage& image) override {
      ++pictures;
      keys += image.frame_type == kVideoFrameKey;
      return 0;
    }
    int pictures = 0, keys = 0;
  } sink;
  VideoCodingModule vcm(&clock_, nullptr);
  ASSERT_EQ(vcm.RegisterSendCodec(Profile1080p(), 2, 1200), 0);
  vcm.RegisterTransportCallback(&sink);
  // Noise makes a key frame far above the rate control's budget.
  I420Frame frame;
  frame.CreateEmptyFrame(1920, 1080, 1920, 960, 960);
  uint32_t seed = 12345;
  for (int p = 0; p < kNumPlanes; ++p) {
    uint8_t* data = frame.buffer(static_cast<PlaneType>(p));
    for (int i = 0; i < frame.plane_size(static_cast<PlaneType>(p)); ++i) {
      seed = seed * 1103515245u + 12345u;
      data[i] = static_cast<uint8_t>(seed >> 24);
    }
  }
  auto add = [&] {
    clock_.AdvanceTimeMilliseconds(1000);
    frame.set_render_time_ms(clock_.TimeInMilliseconds());
    frame.set_timestamp(static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90));
    ASSERT_EQ(vcm.AddVideoFrame(frame), 0);
  };
  add();
  ASSERT_EQ(sink.pictures, 1);
  EXPECT_FALSE(vcm.picture_wanted());
  add();
  ASSERT_EQ(sink.pictures, 1) << "the rate control no longer skips after a large picture";
  EXPECT_TRUE(vcm.picture_wanted());
  vcm.IntraFrameRequest();
  int added = 0;
  while (sink.keys < 2 && added < 200) {
    add();
    ++added;
  }
  EXPECT_EQ(sink.keys, 2);  // the request was not lost to a skipped picture
  while (vcm.picture_wanted() && added < 400) {
    add();
    ++added;
  }
  EXPECT_FALSE(vcm.picture_wanted());
}

TEST_F(VideoCodingModuleTest, CpuBrakeIdlesBelowTheRatioOrWithoutTimes) {
  struct Case {
    int processors;
    double load;
    bool readable;
    int fps_after;
  } cases[] = {{4, 0.79, true, 18}, {4, 0.80, true, 14}, {1, 1.0, true, 14}, {4, 1.0, false, 18}};
  for (const Case& c : cases) {
    FakeCpuTimes cpu(c.processors, c.load);
    cpu.readable = c.readable;
    VideoCodingModule vcm(&clock_, &cpu);
    ASSERT_EQ(vcm.RegisterSendCodec(Profile1080p(), 2, 1200), 0);
    clock_.AdvanceTimeMilliseconds(2000);
    vcm.Process();
    EXPECT_EQ(vcm.GetCurrentEncodingFrameRate(), c.fps_after) << c.load;
  }
}

// A machine that stays busy: without a rate update from the network side (a box that sends no
// reports) the brake runs every 2 s for as long as the stream does, and stops at one picture a
// second in the encoder and in the ladder alike.
TEST_F(VideoCodingModuleTest, CpuBrakeStopsAtOnePictureASecond) {
  FakeCpuTimes cpu(2, 0.9);
  VideoCodingModule vcm(&clock_, &cpu);
  ASSERT_EQ(vcm.RegisterSendCodec(Profile1080p(), 2, 1200), 0);
  std::vector<int> rates;
  for (int i = 0; i < 15; ++i) {
    clock_.AdvanceTimeMilliseconds(2000);
    vcm.Process();
    rates.push_back(vcm.GetCurrentEncodingFrameRate());
    EXPECT_EQ(vcm.media_optimization()->ladder_frame_rate(), rates.back()) << "check " << i;
  }
  EXPECT_EQ(rates, (std::vector<int>{14, 11, 8, 6, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(vcm.encoder()->frame_rate(), 1u);
  EXPECT_EQ(vcm.current_bitrate_bps(), 1600000u);
}

TEST_F(VideoCodingModuleTest, RatePairIsRoundedAndClamped) {
  FakeCpuTimes cpu(4, 0.1);
  VideoCodingModule vcm(&clock_, &cpu);
  ASSERT_EQ(vcm.RegisterSendCodec(Profile1080p(), 2, 1200), 0);
  struct Case {
    uint32_t target_bps;
    uint32_t video_target, encoder_kbps;
  } cases[] = {
      {1760499, 1760499, 1760},  // (target + 500) / 1000
      {1760500, 1760500, 1761},
      {5000000, 4000000, 4000},  // the media optimisation caps at the maximum
      {500000, 500000, 1000},    // the encoder clamps to its minimum
  };
  for (const Case& c : cases) {
    uint32_t target = 0;
    // Fraction lost 5: the ladder takes no step.
    ASSERT_EQ(vcm.SetChannelParameters(c.target_bps, 5, 50, &target), 0);
    EXPECT_EQ(target, c.video_target);
    EXPECT_EQ(vcm.current_bitrate_bps(), c.video_target);
    EXPECT_EQ(vcm.encoder()->bitrate_kbps(), c.encoder_kbps);
  }
}

TEST(ProcStatCpuTimesTest, ParsesTheCpuLine) {
  uint64_t busy = 0, total = 0;
  ASSERT_TRUE(ProcStatCpuTimes::ParseCpuLine("cpu  100 20 30 800 50 0 0 0 7 0", &busy, &total));
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(busy, 150u);
  EXPECT_FALSE(ProcStatCpuTimes::ParseCpuLine("cpu0 1 2 3 4", &busy, &total));
  EXPECT_FALSE(ProcStatCpuTimes::ParseCpuLine("cpu 1 2", &busy, &total));

  ProcStatCpuTimes missing("/nonexistent/stat");
  EXPECT_FALSE(missing.ReadTimes(&busy, &total));
  ProcStatCpuTimes real;
  EXPECT_TRUE(real.ReadTimes(&busy, &total));
  EXPECT_GT(total, 0u);
  EXPECT_GE(real.NumberOfProcessors(), 1);
}

TEST(CpuLoadSamplerTest, ReusesSamplesYoungerThan950ms) {
  FakeCpuTimes cpu(4, 0.5);
  CpuLoadSampler sampler(&cpu);
  sampler.Init(0);
  EXPECT_FLOAT_EQ(sampler.GetSystemLoad(1000), 2.0f);
  cpu.set_load(1.0);
  EXPECT_FLOAT_EQ(sampler.GetSystemLoad(1949), 2.0f);  // cached
  EXPECT_EQ(cpu.reads, 2);
  EXPECT_FLOAT_EQ(sampler.GetSystemLoad(1950), 4.0f);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

class RecordingQm : public VCMQMSettingsCallback {
 public:
  int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) override {
    calls.push_back({frame_rate, width, height});
    return 0;
  }
  std::vector<std::vector<uint32_t>> calls;
};

TEST(VCMMediaOptimizationTest, OverheadIsCappedAndALadderStepSetsTargetAndFrameRate) {
  SimulatedClock clock(100000);
  VCMMediaOptimization opt(&clock);
  RecordingQm qm;
  opt.RegisterQMCallback(&qm);
  VideoCodec codec = Profile1080p();
  opt.SetEncodingData(codec);
  opt.SetAllowAdjustVideoExperience(true, false);
  ASSERT_EQ(opt.SetVideoAdjustStrategy(0), 0);
  opt.SetProtectionSource([] {
    ProtectionRates rates;
    rates.nack_bps = 300000;
    rates.fec_bps = 200000;
    return rates;
  });

  // Nothing sent yet: the ladder cannot step (F = 0); the overhead is capped at half the target.
  uint8_t loss = 30;
  EXPECT_EQ(opt.SetTargetRates(800000, &loss, 20), 400000u);
  EXPECT_EQ(opt.SetTargetRates(2000000, &loss, 20), 1500000u);
  EXPECT_EQ(opt.SetTargetRates(9000000, &loss, 20), 3500000u);  // capped at 4000000 first
  EXPECT_TRUE(qm.calls.empty());

  // 18 pictures of 11111 bytes in the last second: S = 1600 kbit/s, F = 18.
  for (int i = 0; i < 18; ++i) {
    clock.AdvanceTimeMilliseconds(55);
    opt.UpdateWithEncodedData(11111);
  }
  EXPECT_EQ(opt.SentBitrateBps(), 1599984u);
  EXPECT_FLOAT_EQ(opt.SentFrameRate(), 18.0f);
  EXPECT_EQ(opt.SetTargetRates(2000000, &loss, 20), 1506000u);
  EXPECT_EQ(opt.frame_rate(), 17u);
  ASSERT_EQ(qm.calls.size(), 1u);
  EXPECT_EQ(qm.calls[0], (std::vector<uint32_t>{17, 1920, 1080}));
  // The window is one second: older pictures no longer count.
  clock.AdvanceTimeMilliseconds(1001);
  EXPECT_EQ(opt.SentBitrateBps(), 0u);
}

// A screen source that sends only changed pictures sends one small picture a second while the
// screen is idle. Read as the most the stream can send, that would make the ladder step up from
// a few kbit/s and land on the codec minimum; while the source has reported an unchanged screen
// within the measuring window, the ladder holds and the target passes through.
TEST(VCMMediaOptimizationTest, AnUnchangedScreenIsNotReadAsASlowNetwork) {
  struct Case {
    const char* name;
    int64_t unchanged_age_ms;  // -1: the source never reported an unchanged screen
    uint32_t expected_bps;
    size_t expected_steps;
  };
  const Case cases[] = {
      {"idle now", 0, 1760000, 0},
      {"idle 999 ms ago", 999, 1760000, 0},
      {"idle long ago", 1000, 1000000, 1},
      {"never idle", -1, 1000000, 1},
  };
  for (const Case& c : cases) {
    SimulatedClock clock(100000);
    VCMMediaOptimization opt(&clock);
    RecordingQm qm;
    opt.RegisterQMCallback(&qm);
    opt.SetEncodingData(Profile1080p());
    opt.SetAllowAdjustVideoExperience(true, false);
    ASSERT_EQ(opt.SetVideoAdjustStrategy(0), 0);
    // One keep-alive picture of 400 bytes in the last second.
    opt.UpdateWithEncodedData(400);
    if (c.unchanged_age_ms >= 0) {
      opt.OnSourceUnchanged(clock.TimeInMilliseconds());
      clock.AdvanceTimeMilliseconds(c.unchanged_age_ms);
      opt.UpdateWithEncodedData(400);
    }
    uint8_t loss = 0;
    EXPECT_EQ(opt.SetTargetRates(1760000, &loss, 20), c.expected_bps) << c.name;
    EXPECT_EQ(qm.calls.size(), c.expected_steps) << c.name;
    EXPECT_EQ(opt.frame_rate(), 18u) << c.name;
  }
}

}  // namespace
}  // namespace engine
