// RateStatistics: bytes per second over a sliding window of 1000 ms, in 100 ms buckets.
// Not thread-safe: the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class RateStatistics {
 public:
  void Update(size_t bytes, int64_t now_ms) {
    Advance(now_ms);
    buckets_[Index(now_ms)] += bytes;
  }
  // Bits per second over the last second.
  uint32_t RateBps(int64_t now_ms) {
    Advance(now_ms);
    uint64_t sum = 0;
    for (uint64_t b : buckets_) sum += b;
    return static_cast<uint32_t>(sum * 8);
  }

 private:
  static constexpr int kBuckets = 10;
  static constexpr int64_t kBucketMs = 100;
  static int Index(int64_t now_ms) { return static_cast<int>((now_ms / kBucketMs) % kBuckets); }
  // Clears the buckets that fell out of the window since the last call.
  void Advance(int64_t now_ms) {
    const int64_t bucket = now_ms / kBucketMs;
    if (!started_) {
      started_ = true;
      last_bucket_ = bucket;
      return;
    }
    if (bucket <= last_bucket_) return;
    const int64_t steps = bucket - last_bucket_ > kBuckets ? kBuckets : bucket - last_bucket_;
    for (int64_t i = 1; i <= steps; ++i) buckets_[(last_bucket_ + i) % kBuckets] = 0;
    last_bucket_ = bucket;
  }

  uint64_t buckets_[kBuckets] = {};
  int64_t last_bucket_ = 0;
  bool started_ = false;
};

}  // namespace engine
