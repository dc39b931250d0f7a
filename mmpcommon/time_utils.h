// The runtime's millisecond clock: a monotonic tick count cut to 32 bits, which wraps after
// about 49.7 days. Every comparison of two ticks goes through MsDiff/IsLater so the wrap is
// harmless while the two lie within 2^31 ms of each other.
//
// Threads: any thread.
#pragma once

#include <cstdint>

// Monotonic milliseconds (plus the test offset), wrapping at 2^32.
uint32_t NowMs();
// NowMs() + delay_ms, wrapping.
uint32_t MsAfter(int32_t delay_ms);
// later - earlier as a signed 32-bit value.
int32_t MsDiff(uint32_t later, uint32_t earlier);
// True when 0 < later - earlier < 2^31 (unsigned 32-bit arithmetic).
bool IsLater(uint32_t earlier, uint32_t later);

// Tests: shifts NowMs() by `offset` so that wrap-around can be reached without waiting.
void SetNowMsOffsetForTest(uint32_t offset);
