// SendSideBandwidthEstimation: the send rate from the loss the boxes report, capped by their
// REMB.
//
// On each receiver report (fraction lost in 1/256):
//   loss <= 2 % (5/256):   at most once a second, rate = rate x 1.08 + 1000 bit/s
//   loss <= 10 % (26/256): hold
//   loss > 10 %:           at most once per 300 ms + RTT, rate = rate x (1 - loss / 2)
// then the rate is capped at the last REMB, at the configured maximum, and raised to the
// configured minimum. A REMB caps the rate at once; a REMB of 0 is a cap like any other (the
// rate goes to the configured minimum).
// Not thread-safe: the channel calls it under its feedback lock.
#pragma once

#include <cstdint>

namespace engine {

class SendSideBandwidthEstimation {
 public:
  void SetBitrates(uint32_t start_bps, uint32_t min_bps, uint32_t max_bps);
  // Both answer true when the rate, the loss or the RTT changed.
  bool UpdateReceiverEstimate(uint32_t bitrate_bps);
  bool UpdateReceiverBlock(uint8_t fraction_lost, int64_t rtt_ms, int64_t now_ms);

  uint32_t bitrate_bps() const { return bitrate_bps_; }
  uint8_t fraction_lost() const { return last_fraction_lost_; }
  int64_t rtt_ms() const { return rtt_ms_; }
  uint32_t receiver_estimate_bps() const { return bwe_incoming_; }

 private:
  uint32_t Cap(uint64_t bitrate) const;
  void Trace() const;

  uint32_t bitrate_bps_ = 300000;
  uint32_t min_bitrate_bps_ = 30000;
  uint32_t max_bitrate_bps_ = 0;  // 0: no maximum
  bool has_remb_ = false;
  uint32_t bwe_incoming_ = 0;  // last REMB, 0 before any
  uint8_t last_fraction_lost_ = 0;
  int64_t rtt_ms_ = 0;
  int64_t last_increase_ms_ = -1;
  int64_t last_decrease_ms_ = -1;
};

}  // namespace engine
