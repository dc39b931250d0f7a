/*
 * Keeps one send rate. SetBitrates sets the limits and optionally a start rate.
 * UpdateReceiverBlock moves the rate by loss, with separate timers for increases and decreases.
 * UpdateReceiverEstimate stores a REMB cap. Every new rate goes through Cap and is traced.
 */
#include "engine/rtp_rtcp/bandwidth_estimation.h"

#include <algorithm>

#include "engine/video_engine/trace.h"

namespace engine {

namespace {
constexpr uint8_t kLowLoss = 5;    // 2 %
constexpr uint8_t kHighLoss = 26;  // 10 %
constexpr int64_t kIncreaseIntervalMs = 1000;
constexpr int64_t kDecreaseIntervalMs = 300;
}  // namespace

void SendSideBandwidthEstimation::SetBitrates(uint32_t start_bps, uint32_t min_bps,
                                              uint32_t max_bps) {
  min_bitrate_bps_ = min_bps;
  max_bitrate_bps_ = max_bps;
  // A start of 0 keeps the current rate, which meets the new limits only at the next update.
  if (start_bps > 0) bitrate_bps_ = Cap(start_bps);
}

uint32_t SendSideBandwidthEstimation::Cap(uint64_t bitrate) const {
  // The minimum is applied last, so it wins over both the REMB and the maximum: a REMB of 0 yields
  // the minimum.
  if (has_remb_) bitrate = std::min<uint64_t>(bitrate, bwe_incoming_);
  if (max_bitrate_bps_ > 0) bitrate = std::min<uint64_t>(bitrate, max_bitrate_bps_);
  bitrate = std::max<uint64_t>(bitrate, min_bitrate_bps_);
  return static_cast<uint32_t>(std::min<uint64_t>(bitrate, 0xFFFFFFFFu));
}

void SendSideBandwidthEstimation::Trace() const {
  VIE_TRACE(kTraceStreamAnalysis,
            "sending_end_params:2 ShapeSimple new_bitrate:%d, bwe_incoming_:%d, "
            "max_bitrate_configured_:%d, min_bitrate_configured_:%d",
            static_cast<int>(bitrate_bps_), static_cast<int>(bwe_incoming_),
            static_cast<int>(max_bitrate_bps_), static_cast<int>(min_bitrate_bps_));
}

bool SendSideBandwidthEstimation::UpdateReceiverEstimate(uint32_t bitrate_bps) {
  has_remb_ = true;
  bwe_incoming_ = bitrate_bps;
  const uint32_t old = bitrate_bps_;
  bitrate_bps_ = Cap(bitrate_bps_);
  Trace();
  return bitrate_bps_ != old;
}

bool SendSideBandwidthEstimation::UpdateReceiverBlock(uint8_t fraction_lost, int64_t rtt_ms,
                                                      int64_t now_ms) {
  const uint32_t old_bitrate = bitrate_bps_;
  const uint8_t old_loss = last_fraction_lost_;
  const int64_t old_rtt = rtt_ms_;
  last_fraction_lost_ = fraction_lost;
  if (rtt_ms >= 0) rtt_ms_ = rtt_ms;
  uint64_t bitrate = bitrate_bps_;
  if (fraction_lost <= kLowLoss) {
    if (last_increase_ms_ < 0 || now_ms - last_increase_ms_ >= kIncreaseIntervalMs) {
      // 300000 bit/s becomes 300000 x 1.08 + 1000 = 325000.
      bitrate = static_cast<uint64_t>(bitrate * 1.08 + 0.5) + 1000;
      last_increase_ms_ = now_ms;
    }
  } else if (fraction_lost > kHighLoss) {
    // The wait uses the RTT just stored; a negative rtt_ms keeps the previous one.
    if (last_decrease_ms_ < 0 || now_ms - last_decrease_ms_ >= kDecreaseIntervalMs + rtt_ms_) {
      // A loss of 52/256 (about 20 %) takes 300000 to 300000 x 460 / 512 = 269531.
      bitrate = bitrate * (512 - fraction_lost) / 512;
      last_decrease_ms_ = now_ms;
    }
  }
  bitrate_bps_ = Cap(bitrate);
  Trace();
  return bitrate_bps_ != old_bitrate || fraction_lost != old_loss || rtt_ms_ != old_rtt;
}

}  // namespace engine
