/*
 * Reads CLOCK_MONOTONIC, truncates it to 32-bit milliseconds and adds a process-wide test offset.
 * The helpers compare these ticks with wrapping unsigned arithmetic.
 */
#include "mmpcommon/time_utils.h"

#include <time.h>

#include <atomic>

namespace {
std::atomic<uint32_t> g_offset{0};
}  // namespace

uint32_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + g_offset.load(std::memory_order_relaxed);
}

uint32_t MsAfter(int32_t delay_ms) {
  return NowMs() + static_cast<uint32_t>(delay_ms);
}

int32_t MsDiff(uint32_t later, uint32_t earlier) {
  // Example: later 5 and earlier 0xFFFFFFFB give 10 across the wrap.
  return static_cast<int32_t>(later - earlier);
}

bool IsLater(uint32_t earlier, uint32_t later) {
  uint32_t diff = later - earlier;
  return diff > 0 && diff < 0x80000000u;
}

void SetNowMsOffsetForTest(uint32_t offset) {
  g_offset.store(offset, std::memory_order_relaxed);
}
