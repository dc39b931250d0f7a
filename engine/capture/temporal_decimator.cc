#include "engine/capture/temporal_decimator.h"

#include <algorithm>
#include <cmath>

namespace engine {

TemporalDecimator::TemporalDecimator() {
  std::fill(arrivals_ms_, arrivals_ms_ + kHistorySize, 0);
}

void TemporalDecimator::SetMaxFramerate(uint32_t max_frame_rate) {
  max_frame_rate_ = max_frame_rate;
  target_frame_rate_ = std::min(target_frame_rate_, max_frame_rate_);
}

void TemporalDecimator::SetTargetFramerate(uint32_t frame_rate) {
  target_frame_rate_ = std::min(frame_rate, max_frame_rate_);
}

void TemporalDecimator::UpdateIncomingFrameRate(int64_t now_ms) {
  for (int i = kHistorySize - 1; i > 0; --i) arrivals_ms_[i] = arrivals_ms_[i - 1];
  arrivals_ms_[0] = now_ms;

  // Count the earlier arrivals (at most 88) still inside the window; they are newest first,
  // so the first one outside it ends the count.
  int n = 0;
  while (n + 1 < kHistorySize - 1) {
    const int64_t t = arrivals_ms_[n + 1];
    if (t == 0 || now_ms - t > kHistoryWindowMs) break;
    ++n;
  }
  if (n >= 1) {
    const int64_t span = now_ms - arrivals_ms_[n];
    incoming_frame_rate_ = span > 0 ? n * 1000.0f / static_cast<float>(span) : 1.0f;
  } else {
    incoming_frame_rate_ = 0.0f;
  }
}

bool TemporalDecimator::DropFrame() {
  if (!enabled_ || incoming_frame_rate_ <= 0.0f) return false;
  if (target_frame_rate_ == 0) return true;

  const int in = static_cast<int>(std::lround(incoming_frame_rate_));
  const int target = static_cast<int>(target_frame_rate_);
  if (target >= in) return false;

  int overshoot = overshoot_modifier_ + in - target;
  if (overshoot < 0) {
    overshoot = 0;
    overshoot_modifier_ = 0;
  }

  if (overshoot > 0 && 2 * overshoot < in) {
    // Fewer drops than keeps: drop one picture after every in / overshoot kept ones.
    if (drop_count_ != 0) {
      drop_count_ = 0;
      return true;
    }
    if (keep_count_ >= static_cast<uint32_t>(in / overshoot)) {
      overshoot_modifier_ = -((in % overshoot) / 3);
      keep_count_ = 1;
      return true;
    }
    ++keep_count_;
    return false;
  }

  // More drops than keeps: drop overshoot / target pictures in a row, then keep one.
  keep_count_ = 0;
  if (drop_count_ < static_cast<uint32_t>(overshoot / target)) {
    ++drop_count_;
    return true;
  }
  overshoot_modifier_ = overshoot % target;
  drop_count_ = 0;
  return false;
}

}  // namespace engine
