// Counters of one box receiver. A snapshot is copied out under the receiver's lock, so every
// part of it has a fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The distinct frame-property values of a stream, in the order they first appeared. A stream
// shows four per picture size (key or delta, first packet or not), so the record has room for
// several size changes; values beyond its room are only counted.
class FramePropertyRecord {
 public:
  static constexpr size_t kCapacity = 32;

  void Add(uint32_t value);
  size_t size() const { return size_; }
  // 1 when `value` was recorded, else 0.
  size_t count(uint32_t value) const;
  const uint32_t* begin() const { return values_; }
  const uint32_t* end() const { return values_ + size_; }
  // Packets whose value was new but found no room.
  int64_t unrecorded() const { return unrecorded_; }

 private:
  uint32_t values_[kCapacity] = {};
  size_t size_ = 0;
  int64_t unrecorded_ = 0;
};

struct BoxStats {
  // Packets.
  int64_t rtp_packets = 0;    // RTP datagrams taken in (media, FEC, duplicates)
  int64_t rtp_bytes = 0;      // their bytes, RTP headers included
  int64_t media_packets = 0;  // distinct media packets placed in the reorder buffer
  int64_t duplicates = 0;
  int64_t packets_lost = 0;    // numbers given up: never arrived nor rebuilt (FEC ones too)
  int64_t recovered_fec = 0;   // media packets rebuilt from ULPFEC
  int64_t recovered_nack = 0;  // media packets that arrived after a NACK asked for them
  int64_t malformed_rtp = 0;
  int64_t malformed_rtcp = 0;
  int64_t foreign_packets = 0;  // from another SSRC than the stream's or an unknown type
  // Pictures.
  int64_t frames_complete = 0;  // every packet arrived in time
  int64_t frames_fec = 0;       // completed with a packet rebuilt from FEC
  int64_t frames_nack = 0;      // completed with a retransmitted packet
  int64_t frames_lost = 0;      // given up incomplete
  int64_t frames_skipped = 0;   // complete, but after a loss and before the next key frame
  int64_t key_frames = 0;
  int64_t decode_errors = 0;
  int64_t pictures = 0;  // pictures the decoder produced
  // Feedback sent to the PC.
  int64_t rtcp_sent = 0;
  int64_t nack_packets = 0;  // NACK messages
  int64_t nacked_seqs = 0;   // sequence numbers asked for (tries included)
  int64_t plis = 0;
  int64_t rembs = 0;
  uint32_t last_remb_bps = 0;
  int64_t sender_reports = 0;  // SRs received from the PC
  int rtt_ms = 0;              // NACK-to-retransmission time, smoothed
  // Stream identity.
  uint32_t ssrc = 0;
  int width = 0;
  int height = 0;
  FramePropertyRecord frame_properties;

  int64_t frames_assembled() const { return frames_complete + frames_fec + frames_nack; }
};

// One JSON object on one line: time in seconds since start, the per-second rates from the
// difference of two snapshots, and the running totals.
std::string StatsJsonLine(double seconds, const BoxStats& now, const BoxStats& before,
                          double interval_s);
