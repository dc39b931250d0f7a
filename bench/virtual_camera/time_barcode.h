// A time stamp drawn on the screen so a receiver can tell when the picture it decoded was on the
// screen: 32 bits of the monotonic clock in milliseconds followed by their complement, as 64
// square blocks (white = 1) along the top-left of the screen. Blocks are large enough to survive
// a low-bitrate encode; the complement rejects pictures caught half-drawn.
#pragma once

#include <time.h>

#include <cstdint>

namespace time_barcode {

constexpr int kBits = 64;
constexpr int kBlock = 20;  // pixels per side
constexpr int kWidth = kBits * kBlock;

inline uint32_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// Whether block `i` is white for the stamp `ms`.
inline bool Bit(uint32_t ms, int i) {
  uint64_t word = static_cast<uint64_t>(ms) | static_cast<uint64_t>(~ms) << 32;
  return (word >> i) & 1;
}

// Reads the stamp from a luma plane; false when it is unreadable.
inline bool Read(const uint8_t* y_plane, int stride, int width, int height, uint32_t* ms) {
  if (width < kWidth || height < kBlock) return false;
  uint64_t word = 0;
  for (int i = 0; i < kBits; ++i) {
    const uint8_t* p = y_plane + (kBlock / 2) * stride + i * kBlock + kBlock / 2;
    if (*p > 128) word |= uint64_t{1} << i;
  }
  uint32_t low = static_cast<uint32_t>(word), high = static_cast<uint32_t>(word >> 32);
  if (high != ~low) return false;
  *ms = low;
  return true;
}

}  // namespace time_barcode
