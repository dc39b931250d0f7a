/*
 * Tests 32-bit millisecond clock helpers that must stay correct when the counter wraps, plus a
 * hook that offsets NowMs so a wrap can be reached on demand.
 */
#include "mmpcommon/time_utils.h"

#include <gtest/gtest.h>

TEST(TimeUtilsTest, DifferencesAndOrderSurviveTheWrap) {
  struct Case {
    uint32_t earlier, later;
    int32_t diff;
    bool is_later;
  } cases[] = {
      {100, 250, 150, true},
      {250, 100, -150, false},
      {5, 5, 0, false},
      {0xFFFFFFF0u, 0x10u, 0x20, true},  // across the wrap
      {0x10u, 0xFFFFFFF0u, -0x20, false},
      {0, 0x7FFFFFFFu, 0x7FFFFFFF, true},
      {0, 0x80000000u, INT32_MIN, false},  // half a cycle apart: not later
  };
  // 0x10 minus 0xFFFFFFF0 wraps to 0x20, while a difference of exactly INT32_MIN is negative, so
  // that case is not later.
  for (const Case& c : cases) {
    EXPECT_EQ(MsDiff(c.later, c.earlier), c.diff) << c.earlier << " " << c.later;
    EXPECT_EQ(IsLater(c.earlier, c.later), c.is_later) << c.earlier << " " << c.later;
  }
}

TEST(TimeUtilsTest, OffsetShiftsTheClockAcrossTheWrap) {
  SetNowMsOffsetForTest(0);
  uint32_t base = NowMs();
  SetNowMsOffsetForTest(0u - base - 5);  // 5 ms before the wrap
  uint32_t before = NowMs();
  uint32_t after = MsAfter(10);
  EXPECT_GT(before, 0xFFFF0000u);
  EXPECT_LT(after, 100u);
  EXPECT_TRUE(IsLater(before, after));
  SetNowMsOffsetForTest(0);
}
