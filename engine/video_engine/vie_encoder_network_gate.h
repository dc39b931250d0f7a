// EncoderNetworkGate: decides which network reports the encoder acts upon.
//
// Reports closer than 100 ms to the previous one are ignored. For 5 s after the encoder starts and
// after every evaluation, reports only fill a three-sample history (unless the loss rises above
// the last averaged loss); an evaluation averages the history (weights 0.1/0.3/0.6) and moves the
// encoder's target bitrate down in steps graded by the loss, or up towards a probe bitrate that
// the down-steps' starting points choose.
// Not thread-safe: the encoder calls it from its network-report path, one report at a time.
#pragma once

#include <cstdint>
#include <deque>

namespace engine {

struct NetworkSample {
  uint32_t bitrate = 0;  // bit/s
  uint8_t loss = 0;      // RTCP fraction-lost units (0..255 of 256)
  uint32_t rtt = 0;      // ms
};

class EncoderNetworkGate {
 public:
  static constexpr int64_t kMinReportIntervalMs = 100;
  static constexpr int64_t kHoldMs = 5000;

  // Codec set-up; bitrates in kbit/s. Target = 1000 x (1.1 x start, truncated, raised to a
  // multiple of 8); probe = maximum.
  void SetCodec(int codec_mode, uint32_t start_kbps, uint32_t min_kbps, uint32_t max_kbps);
  void SetEncoderStartTime(int64_t now_ms) { encoder_start_ms_ = now_ms; }

  // True when the report is to be acted upon; may rewrite the three values (averaged, and the
  // bitrate replaced by the new target).
  bool NeedResponseNetworkChange(int64_t now_ms, uint32_t* bitrate, uint8_t* fraction_lost,
                                 uint32_t* rtt);
  // Records `bitrate` as a probe candidate; answers the new probe bitrate.
  uint32_t ProbeRemoteBandwidth(uint32_t bitrate);

  // Weighted average of the history (one, two or three samples, oldest first).
  static NetworkSample Average(const std::deque<NetworkSample>& history);

  uint32_t target_bitrate() const { return target_bitrate_; }
  uint32_t probe_bitrate() const { return probe_bitrate_; }
  void set_probe_bitrate(uint32_t bps) { probe_bitrate_ = bps; }
  void set_target_bitrate(uint32_t bps) { target_bitrate_ = bps; }

 private:
  int32_t ChooseStep(double ratio, uint32_t current, uint32_t rtt) const;
  void LogStep(int32_t step, double ratio, uint32_t current) const;
  void AppendSample(const NetworkSample& sample);

  int codec_mode_ = 1;
  uint32_t target_bitrate_ = 0;
  uint32_t min_bitrate_ = 0;
  uint32_t max_bitrate_ = 0;
  uint32_t probe_bitrate_ = 0;
  uint32_t probe_candidates_[3] = {0, 0, 0};
  int probe_count_ = 0;
  std::deque<NetworkSample> history_;
  NetworkSample averaged_;
  int64_t last_report_ms_ = 0;
  int64_t encoder_start_ms_ = 0;
  int64_t last_evaluation_ms_ = 0;
};

}  // namespace engine
