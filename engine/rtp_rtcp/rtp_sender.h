// RtpSender: the RTP module's send path for one SSRC - sequence numbers, header with the
// frame-property element, RED wrapping, ULPFEC generation, send history, hand-off to the pacer,
// NACK retransmission and the sent-rate statistics.
//
// Packets on the wire (FEC on, as this program always runs):
//   media: RTP header (PT = RED) | RED header (media PT) | payload piece
//   FEC:   RTP header (PT = RED) | RED header (FEC PT)   | ULPFEC payload over the group
// Every packet is stored in the history before it is queued at the pacer; the pacer asks for it
// by sequence number (TimeToSendPacket) and it leaves through the channel's transport (the
// ViESender fan-out). The history is deep enough for everything the pacer can hold; a packet the
// pacer asks for that is no longer there is counted and logged, never replaced by another.
//
// Retransmissions answering NACK are held to the target send rate over a sliding second: a box
// that NACKs everything (faulty or hostile) cannot starve the picture, which the pacer sends
// after retransmissions, nor flood the network through the fan-out. NACKed packets over the cap
// are refused and counted.
//
// Threads
//   set-up calls: the proxy's thread before sending.
//   SetVideoFrameProperty, BuildRtpHeader, SendVideoPacket: the encoder thread (under the send
//       lock, so the frame-property value is set and read on the thread that builds headers).
//   OnReceivedNack: the socket thread.  TimeToSendPacket: the pacer (process) thread.
//   SetFecParameters, SetTargetSendBitrate, statistics: any thread.
// Ownership: the channel owns the RtpSender; `transport` and `pacer` are the channel's and
// outlive it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/rtp_rtcp/fec_rate.h"
#include "engine/rtp_rtcp/paced_sender.h"
#include "engine/rtp_rtcp/packet_history.h"
#include "engine/rtp_rtcp/rate_statistics.h"
#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/ulpfec.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/transport.h"

namespace engine {

struct RtpSendStatistics {
  uint32_t video_bps = 0;
  uint32_t nack_bps = 0;
  uint32_t fec_bps = 0;
  uint32_t packets_sent = 0;  // first transmissions, media and FEC
  uint32_t media_bytes_sent = 0;
  uint32_t retransmissions = 0;
  uint64_t packets_not_found = 0;        // asked for by the pacer, gone from the history
  uint64_t retransmissions_refused = 0;  // NACKed packets over the retransmission cap
};

class RtpSender : public PacedSender::Callback {
 public:
  // Bytes kept free in every packet besides header and FEC overhead.
  static constexpr size_t kExtraOverhead = 8;
  // The pacer's media queue holds up to kQueueCapacity packets; while it is full, new packets
  // go out at once past it. The history keeps as many again, so a packet still queued keeps its
  // slot (a power of two, as the history's ring needs).
  static constexpr size_t kHistoryCapacity = 2 * PacedSender::kQueueCapacity;
  static_assert((kHistoryCapacity & (kHistoryCapacity - 1)) == 0 && kHistoryCapacity <= 65536,
                "the history ring is indexed by sequence number mod its capacity");

  RtpSender(int channel_id, Clock* clock, Transport* transport);
  ~RtpSender() override;

  void SetPacer(PacedSender* pacer) { pacer_ = pacer; }

  // ---- set-up ----
  void SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const;
  // Registers the frame-property element with `id` (1..14); -1 otherwise.
  int32_t RegisterFramePropertyExtension(int id);
  void DeregisterFramePropertyExtension();
  int FramePropertyId() const;
  // RED + ULPFEC on or off.
  void SetGenericFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type);
  bool FecEnabled() const;
  uint8_t RedPayloadType() const;
  uint8_t FecPayloadType() const;
  // Logs the stream-analysis record when they change.
  void SetFecParameters(const FecParameters& key, const FecParameters& delta);
  void SetTargetSendBitrate(uint32_t bps) { target_send_bitrate_bps_ = bps; }
  uint32_t TargetSendBitrate() const { return target_send_bitrate_bps_.load(); }

  // ---- encoder thread ----
  // Sets the frame-property value from the picture; -1 (value unchanged) when refused.
  int32_t SetVideoFrameProperty(int width, int height, bool key_frame, bool first_packet, int kind);
  uint32_t VideoFrameProperty() const;
  // 12, or 20 with the frame-property element.
  size_t RtpHeaderLength() const;
  // The largest payload piece: 1472 - header - FEC overhead (18 + 1 while on) - 8.
  size_t MaxDataPayloadLength() const;
  // Writes the header of the next packet and takes a sequence number. Answers its length.
  size_t BuildRtpHeader(uint8_t* buffer, size_t capacity, uint8_t payload_type, bool marker,
                        uint32_t rtp_timestamp);
  // The standard video packet path for one media packet (`packet` = header from BuildRtpHeader
  // + payload). 0, or -1 when refused (too long, malformed).
  int32_t SendVideoPacket(const uint8_t* packet, size_t length, int64_t capture_time_ms,
                          StorageType storage, bool protect, bool key_frame);

  // ---- socket thread ----
  void OnReceivedNack(const std::vector<uint16_t>& sequence_numbers, int64_t rtt_ms);

  // ---- pacer ----
  size_t TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms,
                          bool retransmission) override;

  // ---- statistics, any thread ----
  RtpSendStatistics GetStatistics();
  // The sender-report fields for `now_ms` (RTP timestamp advanced from the last picture).
  SenderInfo GetSenderInfo(int64_t now_ms, uint32_t ntp_seconds, uint32_t ntp_fraction);

 private:
  // Under send_lock_.
  void QueuePacket(const uint8_t* wire, size_t length, uint16_t sequence_number,
                   int64_t capture_time_ms, StorageType storage);
  void GenerateFecLocked(int64_t capture_time_ms, bool key_frame);
  void SendNow(uint16_t sequence_number, bool retransmission);
  void TraceSendToNetwork(const uint8_t* wire, size_t length, int64_t capture_time_ms,
                          StorageType storage);
  // Whether retransmissions sent over the last second leave room under the cap, and whether
  // `length` more bytes fit (counted when they do). stats_lock_ held.
  bool RetransmissionBudgetLeft(int64_t now_ms);
  bool TakeRetransmissionBudget(size_t length, int64_t now_ms);

  const int channel_id_;
  Clock* const clock_;
  Transport* const transport_;
  PacedSender* pacer_ = nullptr;
  RtpPacketHistory history_{kHistoryCapacity};

  mutable std::mutex send_lock_;
  uint32_t ssrc_ = 0;
  uint16_t sequence_number_ = 0;
  int frame_property_id_ = 0;
  uint32_t frame_property_ = 0;
  // Read without the send lock by the pacer thread.
  std::atomic<bool> fec_enabled_{false};
  std::atomic<uint8_t> red_payload_type_{0};
  std::atomic<uint8_t> fec_payload_type_{0};
  FecParameters key_fec_;
  FecParameters delta_fec_;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_capture_time_ms_ = -1;
  // The protected media packets of the current FEC group (without RED).
  uint8_t fec_group_[kMaxFecMediaPackets][kMaxRtpPacketSize];
  size_t fec_group_lengths_[kMaxFecMediaPackets] = {};
  size_t fec_group_size_ = 0;
  uint8_t wire_[kMaxRtpPacketSize];

  std::atomic<uint32_t> target_send_bitrate_bps_{0};

  std::mutex stats_lock_;
  RateStatistics video_rate_;
  RateStatistics nack_rate_;
  RateStatistics fec_rate_;
  uint32_t packets_sent_ = 0;
  uint32_t media_bytes_sent_ = 0;
  uint32_t retransmissions_ = 0;
  RateStatistics nack_admitted_;  // retransmissions let through, over the last second
  uint64_t packets_not_found_ = 0;
  uint64_t retransmissions_refused_ = 0;
  int64_t last_refusal_log_ms_ = -1;
};

}  // namespace engine
