// ReceiveStatistics: what the box's receiver reports say about the stream (RFC 3550 A.3 and
// A.8): extended highest sequence number, cumulative and interval loss, interarrival jitter,
// and the LSR / DLSR pair that lets the PC measure the round trip. Also the incoming bitrate and
// the box's REMB figure.
//
// REMB rule (ours): the estimate follows the bitrate measured over the last second. While the
// interval's loss stays at or below 10 % it allows 1.5 times that plus 200 kbit/s, so the sender
// may climb; above 10 % it asks for 0.85 times the measured rate. The result is held within
// [150 kbit/s, cap] (cap 30 Mbit/s unless configured lower).
//
// Loss is RFC 3550's: the packets expected (from the first number to the highest) minus the
// packets received, so a reordered packet that arrives late is not lost. Received are the
// packets the path delivered as sent: a retransmission the box asked for, or a packet rebuilt
// from FEC, is a packet the path lost, and the PC sizes its ladder and its FEC by that loss
// (which is why a separate retransmission stream keeps them out of the statistics elsewhere).
// Only the periodic report starts a new loss interval: the report that leads a NACK or PLI
// repeats the last one's loss figures, else an interval would end at the very gap the NACK
// asks about and read a late packet as lost.
//
// Not thread-safe: the box's receive thread owns it. Times are monotonic milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "engine/rtp_rtcp/rtcp_packet.h"

class ReceiveStatistics {
 public:
  // Every distinct RTP packet (media or FEC, first copy) that the path delivered unasked.
  void OnPacket(int64_t unwrapped_seq, uint32_t rtp_timestamp, int64_t arrival_ms);
  // Every datagram's size, duplicates included, for the bitrate.
  void OnBytes(size_t bytes, int64_t arrival_ms);
  // A sender report arrived (its NTP time) at `arrival_ms`.
  void OnSenderReport(uint32_t ntp_seconds, uint32_t ntp_fraction, int64_t arrival_ms);

  // Fills the report block for `ssrc` and starts a new loss interval.
  engine::ReportBlock MakeReportBlock(uint32_t ssrc, int64_t now_ms);
  // The last report block's loss figures and highest number again, with the jitter and the
  // sender-report timing of now; the interval goes on. Before the first report: no loss.
  engine::ReportBlock RepeatReportBlock(uint32_t ssrc, int64_t now_ms);

  // Bits per second over the last second.
  uint32_t BitrateBps(int64_t now_ms);
  // The REMB figure from the rule above, using the last report's interval loss.
  uint32_t RembBps(int64_t now_ms, uint32_t cap_bps);

  bool started() const { return started_; }
  int64_t highest() const { return max_seq_; }
  uint8_t last_fraction_lost() const { return last_fraction_; }

 private:
  bool started_ = false;
  int64_t base_seq_ = 0;
  int64_t max_seq_ = 0;
  int64_t received_ = 0;
  int64_t expected_prior_ = 0;
  int64_t received_prior_ = 0;
  uint8_t last_fraction_ = 0;
  bool reported_ = false;
  engine::ReportBlock last_block_;
  // Jitter in RTP units (90 kHz), times 16 as RFC 3550 A.8 keeps it.
  int64_t jitter_q4_ = 0;
  bool have_transit_ = false;
  int64_t last_transit_ = 0;
  // Last sender report.
  uint32_t last_sr_compact_ = 0;
  int64_t last_sr_arrival_ms_ = -1;
  std::deque<std::pair<int64_t, size_t>> bytes_window_;
  int64_t window_bytes_ = 0;

  // Jitter, LSR and DLSR as of `now_ms`.
  void FillTiming(int64_t now_ms, engine::ReportBlock* block) const;
};
