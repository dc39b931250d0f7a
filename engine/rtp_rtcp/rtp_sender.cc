/*
 * Implements one SSRC's RTP send path. Headers built under send_lock_ take sequence numbers.
 * SendVideoPacket wraps media in RED when FEC is on, gathers protected packets into a group and
 * emits ULPFEC packets at a frame's end or a full group. QueuePacket stores every packet in
 * history_ before handing its sequence number to the pacer or sending it at once. TimeToSendPacket
 * (pacer) and OnReceivedNack (socket thread) fetch from history_ and send through the transport,
 * with NACK resends capped by nack_admitted_ against the target rate. send_lock_ guards header and
 * FEC state; stats_lock_ guards counters and rates.
 */
#include "engine/rtp_rtcp/rtp_sender.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/rtp_rtcp/frame_property.h"
#include "engine/video_engine/trace.h"

namespace engine {

namespace {
constexpr int64_t kMinResendIntervalMs = 5;
// The 90 kHz video RTP clock: 90 ticks per millisecond.
constexpr uint32_t kVideoClockPerMs = 90;
constexpr int64_t kRefusalLogIntervalMs = 1000;

// 1st, 2nd, 4th, 8th ...: a steady fault still shows in the log, without flooding it.
bool IsLogged(uint64_t count) {
  // Only powers of two have no bits in common with their predecessor: 4 & 3 = 0 is logged, 3 & 2 =
  // 2 is not.
  return (count & (count - 1)) == 0;
}
}  // namespace

RtpSender::RtpSender(int channel_id, Clock* clock, Transport* transport)
    : channel_id_(channel_id), clock_(clock), transport_(transport) {}

RtpSender::~RtpSender() = default;

void RtpSender::SetSSRC(uint32_t ssrc) {
  std::lock_guard<std::mutex> guard(send_lock_);
  ssrc_ = ssrc;
}

uint32_t RtpSender::SSRC() const {
  std::lock_guard<std::mutex> guard(send_lock_);
  return ssrc_;
}

int32_t RtpSender::RegisterFramePropertyExtension(int id) {
  // Ids outside 1..14 are refused because WriteRtpHeader and ParseRtpHeader treat them as no
  // element.
  if (id < 1 || id > 14) return -1;
  std::lock_guard<std::mutex> guard(send_lock_);
  frame_property_id_ = id;
  return 0;
}

void RtpSender::DeregisterFramePropertyExtension() {
  std::lock_guard<std::mutex> guard(send_lock_);
  frame_property_id_ = 0;
}

int RtpSender::FramePropertyId() const {
  std::lock_guard<std::mutex> guard(send_lock_);
  return frame_property_id_;
}

void RtpSender::SetGenericFECStatus(bool enable, uint8_t red_payload_type,
                                    uint8_t fec_payload_type) {
  std::lock_guard<std::mutex> guard(send_lock_);
  fec_enabled_ = enable;
  // The payload types are masked to 7 bits, the width of the PT field and of the RED header's type
  // field they are written into.
  red_payload_type_ = red_payload_type & 0x7F;
  fec_payload_type_ = fec_payload_type & 0x7F;
  // Any partly gathered group is dropped; its media packets were already queued and simply go
  // unprotected.
  fec_group_size_ = 0;
}

bool RtpSender::FecEnabled() const {
  return fec_enabled_.load();
}
uint8_t RtpSender::RedPayloadType() const {
  return red_payload_type_.load();
}
uint8_t RtpSender::FecPayloadType() const {
  return fec_payload_type_.load();
}

void RtpSender::SetFecParameters(const FecParameters& key, const FecParameters& delta) {
  {
    std::lock_guard<std::mutex> guard(send_lock_);
    if (key == key_fec_ && delta == delta_fec_) return;
    key_fec_ = key;
    delta_fec_ = delta;
  }
  VIE_TRACE(kTraceStreamAnalysis,
            "sending_end_params: key_fec_params_: fec_rate %d use_uep_protection %d max_fec_frames "
            "%d fec_mask_type %d, delta_fec_params_: fec_rate %d use_uep_protection %d "
            "max_fec_frames %d fec_mask_type %d",
            key.fec_rate, key.use_uep_protection, key.max_fec_frames, key.fec_mask_type,
            delta.fec_rate, delta.use_uep_protection, delta.max_fec_frames, delta.fec_mask_type);
}

int32_t RtpSender::SetVideoFrameProperty(int width, int height, bool key_frame, bool first_packet,
                                         int kind) {
  uint32_t value = 0;
  if (!ComputeFrameProperty(width, height, key_frame, first_packet, kind, &value)) return -1;
  std::lock_guard<std::mutex> guard(send_lock_);
  frame_property_ = value;
  return 0;
}

uint32_t RtpSender::VideoFrameProperty() const {
  std::lock_guard<std::mutex> guard(send_lock_);
  return frame_property_;
}

size_t RtpSender::RtpHeaderLength() const {
  std::lock_guard<std::mutex> guard(send_lock_);
  // A nonzero id means every header carries the 8-byte element block.
  return kRtpFixedHeaderSize + (frame_property_id_ ? kFramePropertyBlockSize : 0);
}

size_t RtpSender::MaxDataPayloadLength() const {
  // Without FEC or the element: 1472 - 12 - 0 - 8 = 1452 bytes.
  const size_t fec_overhead = FecEnabled() ? kFecHeaderSizeLongMask + kRedHeaderSize : 0;
  return kMaxRtpPacketSize - RtpHeaderLength() - fec_overhead - kExtraOverhead;
}

size_t RtpSender::BuildRtpHeader(uint8_t* buffer, size_t capacity, uint8_t payload_type,
                                 bool marker, uint32_t rtp_timestamp) {
  std::lock_guard<std::mutex> guard(send_lock_);
  RtpHeader h;
  h.marker = marker;
  h.payload_type = payload_type;
  h.sequence_number = sequence_number_;
  h.timestamp = rtp_timestamp;
  h.ssrc = ssrc_;
  h.frame_property = frame_property_;
  const size_t length = WriteRtpHeader(h, frame_property_id_, buffer, capacity);
  // A sequence number is taken only when the header was written, so a failed write leaves no gap.
  if (length > 0) ++sequence_number_;
  return length;
}

int32_t RtpSender::SendVideoPacket(const uint8_t* packet, size_t length, int64_t capture_time_ms,
                                   StorageType storage, bool protect, bool key_frame) {
  RtpHeader header;
  // Id 0 suffices here: header_length already spans the whole extension block.
  if (!ParseRtpHeader(packet, length, 0, &header)) return -1;
  std::lock_guard<std::mutex> guard(send_lock_);
  // Kept for GetSenderInfo, which extrapolates the SR's RTP timestamp from the last picture.
  last_rtp_timestamp_ = header.timestamp;
  last_capture_time_ms_ = capture_time_ms;
  if (!fec_enabled_) {
    if (length > kMaxRtpPacketSize) return -1;
    QueuePacket(packet, length, header.sequence_number, capture_time_ms, storage);
    return 0;
  }
  // RED: same header with the RED payload type, then the media type, then the payload.
  const size_t wire_length = length + kRedHeaderSize;
  // RED adds kRedHeaderSize bytes, so a packet that fits bare can be refused here.
  // MaxDataPayloadLength leaves room for these bytes.
  if (wire_length > kMaxRtpPacketSize) return -1;
  std::memcpy(wire_, packet, header.header_length);
  // The marker bit is kept and the PT becomes the RED type; the media PT moves into the RED header
  // byte.
  wire_[1] = static_cast<uint8_t>((wire_[1] & 0x80) | red_payload_type_.load());
  // The RED header goes right after the full RTP header (extension included) and before the
  // payload.
  wire_[header.header_length] = RedHeaderByte(header.payload_type);
  std::memcpy(wire_ + header.header_length + kRedHeaderSize, packet + header.header_length,
              length - header.header_length);
  QueuePacket(wire_, wire_length, header.sequence_number, capture_time_ms, storage);

  if (protect) {
    // The bare media packet is stored, not its RED form, so FEC covers the packet as built. length
    // fits here because wire_length already passed the size check.
    std::memcpy(fec_group_[fec_group_size_], packet, length);
    fec_group_lengths_[fec_group_size_] = length;
    ++fec_group_size_;
    // A group closes at the frame's marker packet or when it holds kMaxFecMediaPackets.
    if (header.marker || fec_group_size_ == kMaxFecMediaPackets) {
      GenerateFecLocked(capture_time_ms, key_frame);
    }
  } else if (fec_group_size_ > 0) {
    GenerateFecLocked(capture_time_ms, key_frame);
  }
  return 0;
}

void RtpSender::GenerateFecLocked(int64_t capture_time_ms, bool key_frame) {
  const int group = static_cast<int>(fec_group_size_);
  // The group is emptied first, so it is cleared even when no FEC packet results.
  fec_group_size_ = 0;
  const int count = NumFecPackets(group, key_frame ? key_fec_.fec_rate : delta_fec_.fec_rate);
  if (count == 0) return;
  // FEC packets carry the RTP timestamp of the group's first media packet (bytes 4..7 of its
  // header).
  const uint32_t timestamp = ReadU32(fec_group_[0] + 4);
  PacketView views[kMaxFecMediaPackets];
  for (int k = 0; k < count; ++k) {
    // FEC packet k covers every count-th packet of the group, starting with packet k.
    size_t n = 0;
    // With a group of 5 and count 2, FEC 0 covers packets 0, 2 and 4, and FEC 1 covers packets 1
    // and 3.
    for (int i = k; i < group; i += count) {
      views[n++] = PacketView{fec_group_[i], fec_group_lengths_[i]};
    }
    RtpHeader h;
    h.payload_type = red_payload_type_;
    h.sequence_number = sequence_number_;
    h.timestamp = timestamp;
    h.ssrc = ssrc_;
    h.frame_property = frame_property_;
    const size_t header_length = WriteRtpHeader(h, frame_property_id_, wire_, sizeof(wire_));
    if (header_length == 0) return;
    wire_[header_length] = RedHeaderByte(fec_payload_type_);
    const size_t offset = header_length + kRedHeaderSize;
    const size_t fec_length = GenerateFecPayload(views, n, wire_ + offset, sizeof(wire_) - offset);
    if (fec_length == 0) {
      VIE_TRACE(kTraceError, "FEC packet over %d media packets does not fit", static_cast<int>(n));
      // A skipped FEC packet takes no sequence number, so the numbering stays contiguous.
      continue;
    }
    ++sequence_number_;
    // FEC packets are stored for the pacer but marked so NACK does not fetch them.
    QueuePacket(wire_, offset + fec_length, h.sequence_number, capture_time_ms, kDontRetransmit);
  }
}

void RtpSender::QueuePacket(const uint8_t* wire, size_t length, uint16_t sequence_number,
                            int64_t capture_time_ms, StorageType storage) {
  // Every packet is stored so that the pacer can fetch it; `storage` says whether NACK may.
  history_.Put(wire, length, sequence_number, capture_time_ms,
               storage == kDontStore ? kDontRetransmit : storage);
  TraceSendToNetwork(wire, length, capture_time_ms, storage);
  // With no pacer, or when the pacer does not take the packet, it is sent immediately from the
  // history.
  if (pacer_ == nullptr || !pacer_->InsertPacket(sequence_number, capture_time_ms, length, false)) {
    SendNow(sequence_number, false);
  }
}

void RtpSender::TraceSendToNetwork(const uint8_t* wire, size_t length, int64_t capture_time_ms,
                                   StorageType storage) {
  if (!TraceEnabled(kTraceStreamAnalysis)) return;
  RtpHeader h;
  if (!ParseRtpHeader(wire, length, frame_property_id_, &h)) return;
  const int key = h.has_frame_property ? (h.frame_property >> 15) & 1 : 0;
  VIE_TRACE(kTraceStreamAnalysis,
            "%s, timestamp:%u, seq:%u, keyFrame:%d, payload_length:%d, payloadType:%d, "
            "markerBit:%d, capture_time_ms:%lld, paced_sender_:%x, storage:%d, rtx_:%d",
            "webrtc::RTPSender::SendToNetwork", h.timestamp, h.sequence_number, key,
            static_cast<int>(h.payload_length), wire[1] & 0x7F, h.marker ? 1 : 0,
            static_cast<long long>(capture_time_ms),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(pacer_)), static_cast<int>(storage),
            0);
}

void RtpSender::SendNow(uint16_t sequence_number, bool retransmission) {
  // The capture time is ignored by TimeToSendPacket, so 0 is passed.
  TimeToSendPacket(sequence_number, 0, retransmission);
}

size_t RtpSender::TimeToSendPacket(uint16_t sequence_number, int64_t /*capture_time_ms*/,
                                   bool retransmission) {
  uint8_t packet[kMaxRtpPacketSize];
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const size_t length = history_.Get(sequence_number, false, now_ms, 0, packet, nullptr);
  if (length == 0) {
    // Its slot holds a later packet (it waited longer than the history reaches): the box asks
    // for it again if it still needs it.
    uint64_t count = 0;
    {
      std::lock_guard<std::mutex> guard(stats_lock_);
      count = ++packets_not_found_;
    }
    if (IsLogged(count)) {
      VIE_TRACE(kTraceError,
                "RTP packet %u left the send history before the pacer sent it, %llu so far",
                static_cast<unsigned>(sequence_number), static_cast<unsigned long long>(count));
    }
    return 0;
  }
  const int sent = transport_->SendPacket(channel_id_, packet, length);
  // The history records the attempt whatever the transport answered; only the statistics below
  // depend on `sent`.
  history_.MarkSent(sequence_number, now_ms, retransmission);
  if (sent <= 0) return 0;
  RtpHeader h;
  // The packet is reparsed to tell FEC from media for the rate split. FEC is a RED packet whose
  // RED header type (low 7 bits) is the FEC PT.
  ParseRtpHeader(packet, length, 0, &h);
  const bool is_fec = fec_enabled_ && h.payload_type == red_payload_type_ && h.payload_length > 0 &&
                      (packet[h.header_length] & 0x7F) == fec_payload_type_;
  std::lock_guard<std::mutex> guard(stats_lock_);
  if (retransmission) {
    nack_rate_.Update(length, now_ms);
    ++retransmissions_;
  } else {
    (is_fec ? fec_rate_ : video_rate_).Update(length, now_ms);
    ++packets_sent_;
    // payload_length starts after the RTP header, so for RED packets it includes the RED header
    // byte.
    media_bytes_sent_ += static_cast<uint32_t>(h.payload_length);
  }
  return length;
}

void RtpSender::OnReceivedNack(const std::vector<uint16_t>& sequence_numbers, int64_t rtt_ms) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // A packet is not resent again before the box could have seen the last resend.
  const int64_t min_interval = std::max<int64_t>(kMinResendIntervalMs, rtt_ms);
  uint8_t packet[kMaxRtpPacketSize];
  uint64_t refused = 0;
  for (uint16_t seq : sequence_numbers) {
    {
      std::lock_guard<std::mutex> guard(stats_lock_);
      // Once the cap is reached the rest of a long list costs no history lookup.
      if (!RetransmissionBudgetLeft(now_ms)) {
        ++refused;
        continue;
      }
    }
    int64_t capture_time_ms = 0;
    const size_t length = history_.Get(seq, true, now_ms, min_interval, packet, &capture_time_ms);
    // A number the history does not return is skipped without using budget.
    if (length == 0) continue;
    {
      std::lock_guard<std::mutex> guard(stats_lock_);
      // The packet's own size is checked too. With a target of 1,000,000 bps and 995,000 bits
      // admitted, a 1000-byte packet makes 1,003,000 and is refused.
      if (!TakeRetransmissionBudget(length, now_ms)) {
        ++refused;
        continue;
      }
    }
    history_.MarkSent(seq, now_ms, true);  // blocks duplicates while it waits in the pacer
    if (pacer_ == nullptr || !pacer_->InsertPacket(seq, capture_time_ms, length, true)) {
      SendNow(seq, true);
    }
  }
  if (refused == 0) return;
  uint64_t total = 0;
  {
    std::lock_guard<std::mutex> guard(stats_lock_);
    retransmissions_refused_ += refused;
    total = retransmissions_refused_;
    // One line a second at most: a box that keeps NACKing everything must not flood the log.
    if (last_refusal_log_ms_ >= 0 && now_ms - last_refusal_log_ms_ < kRefusalLogIntervalMs) return;
    last_refusal_log_ms_ = now_ms;
  }
  VIE_TRACE(kTraceError,
            "retransmissions held to %u bit/s: %llu NACKed packets refused, %llu so far",
            target_send_bitrate_bps_.load(), static_cast<unsigned long long>(refused),
            static_cast<unsigned long long>(total));
}

bool RtpSender::RetransmissionBudgetLeft(int64_t now_ms) {
  // The comparison is strict, so with a target of 0 no retransmission passes.
  return nack_admitted_.RateBps(now_ms) < target_send_bitrate_bps_.load();
}

bool RtpSender::TakeRetransmissionBudget(size_t length, int64_t now_ms) {
  // RateBps: the bits let through over the last second.
  const uint64_t bits = nack_admitted_.RateBps(now_ms) + 8 * static_cast<uint64_t>(length);
  if (bits > target_send_bitrate_bps_.load()) return false;
  // Only admitted bytes count toward the cap; refused ones do not.
  nack_admitted_.Update(length, now_ms);
  return true;
}

RtpSendStatistics RtpSender::GetStatistics() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  std::lock_guard<std::mutex> guard(stats_lock_);
  RtpSendStatistics s;
  s.video_bps = video_rate_.RateBps(now_ms);
  s.nack_bps = nack_rate_.RateBps(now_ms);
  s.fec_bps = fec_rate_.RateBps(now_ms);
  s.packets_sent = packets_sent_;
  s.media_bytes_sent = media_bytes_sent_;
  s.retransmissions = retransmissions_;
  s.packets_not_found = packets_not_found_;
  s.retransmissions_refused = retransmissions_refused_;
  return s;
}

SenderInfo RtpSender::GetSenderInfo(int64_t now_ms, uint32_t ntp_seconds, uint32_t ntp_fraction) {
  SenderInfo info;
  {
    std::lock_guard<std::mutex> guard(send_lock_);
    info.ssrc = ssrc_;
    info.rtp_timestamp = last_rtp_timestamp_;
    // For a picture captured 40 ms ago, the timestamp advances 40 * 90 = 3600 ticks. This lines
    // the SR timestamp up with its NTP instant; it is only ever moved forward.
    if (last_capture_time_ms_ >= 0 && now_ms > last_capture_time_ms_) {
      info.rtp_timestamp +=
          static_cast<uint32_t>((now_ms - last_capture_time_ms_) * kVideoClockPerMs);
    }
  }
  info.ntp_seconds = ntp_seconds;
  info.ntp_fraction = ntp_fraction;
  // stats_lock_ is taken after send_lock_ is released, so here the two are never held together.
  std::lock_guard<std::mutex> guard(stats_lock_);
  info.packet_count = packets_sent_;
  info.octet_count = media_bytes_sent_;
  return info;
}

}  // namespace engine
