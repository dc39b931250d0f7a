#include "engine/rtp_rtcp/loss_accumulator.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// Each row: a block (fraction lost, extended highest sequence) from one box, and what the
// accumulator answers.
struct Step {
  uint8_t fraction;
  uint32_t highest;
  bool answers;
  uint8_t loss;
};

TEST(LossAccumulatorTest, ShortReportsAreWeightedByThePacketsTheyCover) {
  const Step steps[] = {
      {10, 100, true, 10},   // the first block stands for itself
      {255, 102, false, 0},  // 2 packets, both lost: too few to say anything
      {0, 110, false, 0},    // 8 more, none lost
      {0, 120, true, 25},    // 20 covered: 2 x 255 / 20 ~ 25/256
      {64, 120, false, 0},   // covers nothing new (a repeat)
      {64, 110, false, 0},   // older than the last (reordered)
      {64, 160, true, 64},   // 40 packets at 64/256
  };
  LossAccumulator acc;
  for (const Step& s : steps) {
    uint8_t loss = 0;
    EXPECT_EQ(acc.Add(7, s.fraction, s.highest, &loss), s.answers) << s.highest;
    if (s.answers) {
      EXPECT_EQ(loss, s.loss) << s.highest;
    }
  }
}

TEST(LossAccumulatorTest, EachBoxCountsOnItsOwn) {
  LossAccumulator acc;
  uint8_t loss = 0;
  ASSERT_TRUE(acc.Add(1, 0, 100, &loss));
  ASSERT_TRUE(acc.Add(2, 0, 100, &loss));
  EXPECT_FALSE(acc.Add(1, 128, 110, &loss));
  EXPECT_TRUE(acc.Add(2, 128, 130, &loss));  // box 2 alone has covered 30 packets
  EXPECT_EQ(loss, 128);
  EXPECT_TRUE(acc.Add(1, 0, 120, &loss));  // box 1: 10 at 128, 10 at 0
  EXPECT_EQ(loss, 64);
}

// Whatever SSRCs report, at most kMaxReporters are kept; a new one replaces the reporter heard
// from longest ago, whose next block then stands for itself again.
TEST(LossAccumulatorTest, ReportersAreBoundedAndTheLongestSilentGoesFirst) {
  constexpr uint32_t kMax = LossAccumulator::kMaxReporters;
  LossAccumulator acc;
  uint8_t loss = 0;
  ASSERT_TRUE(acc.Add(1, 0, 100, &loss));
  EXPECT_FALSE(acc.Add(1, 128, 110, &loss));  // 10 packets at 128/256 so far
  for (uint32_t ssrc = 2; ssrc <= kMax; ++ssrc) ASSERT_TRUE(acc.Add(ssrc, 0, 100, &loss));
  EXPECT_EQ(acc.ReporterCount(), kMax);
  EXPECT_FALSE(acc.Add(1, 128, 110, &loss));      // a repeat: covers nothing, but box 1 was heard
  ASSERT_TRUE(acc.Add(kMax + 1, 0, 100, &loss));  // replaces box 2, heard from longest ago
  EXPECT_EQ(acc.ReporterCount(), kMax);
  EXPECT_TRUE(acc.Add(1, 128, 120, &loss));  // box 1 kept its first 10 packets: 20 covered
  EXPECT_EQ(loss, 128);
  EXPECT_TRUE(acc.Add(2, 64, 105, &loss));  // box 2 starts afresh: its block stands for itself
  EXPECT_EQ(loss, 64);

  for (uint32_t ssrc = 1000; ssrc < 101000; ++ssrc) acc.Add(ssrc, 0, 0, &loss);
  EXPECT_EQ(acc.ReporterCount(), kMax);
  EXPECT_TRUE(acc.Add(1, 200, 130, &loss));  // box 1 was replaced too: 10 packets answer alone
  EXPECT_EQ(loss, 200);
}

}  // namespace
}  // namespace engine
