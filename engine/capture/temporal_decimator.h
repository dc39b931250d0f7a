// TemporalDecimator: drops pictures at the capture input so that the encoder receives about its
// current frame rate, before anything is copied, converted or scaled.
//
// The incoming rate is measured over the last 2 s of arrivals (at most 88 intervals); the keep or
// drop decision spreads the drops evenly with an overshoot modifier carried between pictures.
// Not thread-safe: the capture input calls it on its one caller thread.
#pragma once

#include <cstdint>

namespace engine {

class TemporalDecimator {
 public:
  static constexpr int kHistorySize = 90;
  static constexpr int64_t kHistoryWindowMs = 2000;

  TemporalDecimator();

  void EnableTemporalDecimation(bool enable) { enabled_ = enable; }
  void SetMaxFramerate(uint32_t max_frame_rate);
  void SetTargetFramerate(uint32_t frame_rate);
  uint32_t target_frame_rate() const { return target_frame_rate_; }

  // Records one arrival at `now_ms` (newest first) and recomputes the incoming rate.
  void UpdateIncomingFrameRate(int64_t now_ms);
  float incoming_frame_rate() const { return incoming_frame_rate_; }

  // Decides for the picture whose arrival was just recorded; true means drop it.
  bool DropFrame();

 private:
  bool enabled_ = true;
  uint32_t max_frame_rate_ = 30;
  uint32_t target_frame_rate_ = 30;
  float incoming_frame_rate_ = 0.0f;
  int64_t arrivals_ms_[kHistorySize];
  int overshoot_modifier_ = 0;
  uint32_t drop_count_ = 0;
  uint32_t keep_count_ = 0;
};

}  // namespace engine
