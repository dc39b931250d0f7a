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

}  // namespace
}  // namespace engine
