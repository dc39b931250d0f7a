/*
 * Feeds per-packet sequence, timestamp and size samples into running RFC 3550 counters and a
 * one-second byte window, which the report builders read. MakeReportBlock closes a loss interval
 * by saving the expected and received totals and the block. RepeatReportBlock reuses that saved
 * block, and RembBps depends on the fraction the last MakeReportBlock stored.
 */
#include "tools/box/receive_statistics.h"

#include <algorithm>

namespace {

constexpr int64_t kRateWindowMs = 1000;
constexpr uint32_t kRembFloorBps = 150000;
constexpr uint32_t kRembDefaultCapBps = 30000000;

}  // namespace

void ReceiveStatistics::OnPacket(int64_t unwrapped_seq, uint32_t rtp_timestamp,
                                 int64_t arrival_ms) {
  if (!started_) {
    started_ = true;
    base_seq_ = unwrapped_seq;
    max_seq_ = unwrapped_seq;
  }
  if (unwrapped_seq < base_seq_) base_seq_ = unwrapped_seq;
  if (unwrapped_seq > max_seq_) max_seq_ = unwrapped_seq;
  ++received_;
  // This is the arrival time in 90 kHz ticks minus the RTP timestamp; only differences between
  // consecutive transits are used, so the constant offset drops out.
  int64_t transit = arrival_ms * 90 - static_cast<int64_t>(rtp_timestamp);
  if (have_transit_) {
    int64_t d = transit - last_transit_;
    // RTP timestamps wrap at 2^32; a jump of more than half of that is a wrap, not a delay.
    d = static_cast<int32_t>(static_cast<uint32_t>(d));
    if (d < 0) d = -d;
    // This is RFC 3550's J += (|D| - J) / 16, kept in Q4 so that the division is a rounded shift.
    jitter_q4_ += d - ((jitter_q4_ + 8) >> 4);
  }
  have_transit_ = true;
  last_transit_ = transit;
}

void ReceiveStatistics::OnBytes(size_t bytes, int64_t arrival_ms) {
  bytes_window_.emplace_back(arrival_ms, bytes);
  window_bytes_ += static_cast<int64_t>(bytes);
}

void ReceiveStatistics::OnSenderReport(uint32_t ntp_seconds, uint32_t ntp_fraction,
                                       int64_t arrival_ms) {
  last_sr_compact_ = engine::CompactNtp(ntp_seconds, ntp_fraction);
  last_sr_arrival_ms_ = arrival_ms;
}

engine::ReportBlock ReceiveStatistics::MakeReportBlock(uint32_t ssrc, int64_t now_ms) {
  engine::ReportBlock block;
  block.source_ssrc = ssrc;
  int64_t expected = started_ ? max_seq_ - base_seq_ + 1 : 0;
  int64_t lost = expected - received_;
  // The cumulative-lost field is a signed 24-bit number, so the count is clamped to that range.
  lost = std::max<int64_t>(-0x800000, std::min<int64_t>(0x7FFFFF, lost));
  block.cumulative_lost = static_cast<int32_t>(lost);
  int64_t expected_interval = expected - expected_prior_;
  int64_t received_interval = received_ - received_prior_;
  int64_t lost_interval = expected_interval - received_interval;
  expected_prior_ = expected;
  received_prior_ = received_;
  // The loss fraction is in 1/256: 10 lost of 100 expected gives 2560 / 100 = 25. An interval with
  // no packets expected, or with no loss or negative loss, reads as 0.
  last_fraction_ =
      (expected_interval <= 0 || lost_interval <= 0)
          ? 0
          : static_cast<uint8_t>(std::min<int64_t>(255, (lost_interval << 8) / expected_interval));
  block.fraction_lost = last_fraction_;
  block.extended_highest_sequence = static_cast<uint32_t>(max_seq_);
  FillTiming(now_ms, &block);
  reported_ = true;
  last_block_ = block;
  return block;
}

engine::ReportBlock ReceiveStatistics::RepeatReportBlock(uint32_t ssrc, int64_t now_ms) {
  engine::ReportBlock block = last_block_;
  // Before the first report: no loss yet, up to the highest number so far.
  if (!reported_) block.extended_highest_sequence = static_cast<uint32_t>(max_seq_);
  block.source_ssrc = ssrc;
  FillTiming(now_ms, &block);
  return block;
}

void ReceiveStatistics::FillTiming(int64_t now_ms, engine::ReportBlock* block) const {
  block->jitter = static_cast<uint32_t>(jitter_q4_ >> 4);
  if (last_sr_arrival_ms_ >= 0) {
    block->last_sr = last_sr_compact_;
    // DLSR is in 1/65536 s, so 500 ms since the sender report gives 32768. Without a sender
    // report, LSR and DLSR stay as the block had them.
    block->delay_since_last_sr =
        static_cast<uint32_t>((now_ms - last_sr_arrival_ms_) * 65536 / 1000);
  }
}

uint32_t ReceiveStatistics::BitrateBps(int64_t now_ms) {
  // Entries at or older than now - 1000 ms leave the window; e.g. 125000 bytes left in it give 1
  // Mbit/s.
  while (!bytes_window_.empty() && bytes_window_.front().first <= now_ms - kRateWindowMs) {
    window_bytes_ -= static_cast<int64_t>(bytes_window_.front().second);
    bytes_window_.pop_front();
  }
  return static_cast<uint32_t>(
      std::min<int64_t>(UINT32_MAX, window_bytes_ * 8 * 1000 / kRateWindowMs));
}

uint32_t ReceiveStatistics::RembBps(int64_t now_ms, uint32_t cap_bps) {
  if (cap_bps == 0) cap_bps = kRembDefaultCapBps;
  double measured = BitrateBps(now_ms);
  // A fraction of 25/256 is just under 10 %. At 2 Mbit/s measured, a fraction of 25 gives 3.2
  // Mbit/s and 26 gives 1.7 Mbit/s, before the floor and cap apply.
  double estimate = last_fraction_ > 25 ? measured * 0.85 : measured * 1.5 + 200000.0;
  estimate = std::max<double>(kRembFloorBps, std::min<double>(cap_bps, estimate));
  return static_cast<uint32_t>(estimate);
}
