// Counters of one box receiver. A snapshot is copied out under the receiver's lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>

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
  std::set<uint32_t> frame_properties;  // every frame-property value seen

  int64_t frames_assembled() const { return frames_complete + frames_fec + frames_nack; }
};

// One JSON object on one line: time in seconds since start, the per-second rates from the
// difference of two snapshots, and the running totals.
std::string StatsJsonLine(double seconds, const BoxStats& now, const BoxStats& before,
                          double interval_s);
