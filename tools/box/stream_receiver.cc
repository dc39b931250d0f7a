/*
 * Turns the box's incoming RTP and RTCP into in-order frames, decoded pictures and feedback. OnRtp
 * checks each datagram and unwraps RED into the plain packet the FEC was computed over. It passes
 * every media or FEC number through the NACK list, the FEC receiver and the frame assembler, then
 * tries FEC recovery and pops every frame that is complete or has become hopeless. Process
 * schedules NACKs, throttles PLIs and emits the periodic report with REMB. Only stats_ and the
 * last picture are touched under mutex_; everything else is used without locking and stays on one
 * thread.
 */
#include "tools/box/stream_receiver.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/ulpfec.h"
#include "mmpcommon/sdk_log.h"

namespace {

constexpr size_t kMaxNacksPerPacket = 100;
constexpr size_t kRtcpBufferSize = 1500;
constexpr int64_t kDropLogIntervalMs = 1000;
const char kCname[] = "lumacast-box";

// The distance between the first two packets an FEC packet protects (0 for one packet).
int FecStride(const engine::FecHeader& header) {
  // Mask bits are read most significant first, bit i standing for packet base + i; e.g. a 16-bit
  // mask 1010... sets bits 0 and 2 and gives a stride of 2.
  int bits = header.long_mask ? 48 : 16;
  int first = -1;
  for (int i = 0; i < bits; ++i) {
    if (!(header.mask >> (bits - 1 - i) & 1)) continue;
    if (first >= 0) return i - first;
    first = i;
  }
  return 0;
}

}  // namespace

StreamReceiver::StreamReceiver(const StreamReceiverConfig& config, BoxObserver* observer,
                               SendRtcp send_rtcp)
    : config_(config),
      observer_(observer),
      send_rtcp_(std::move(send_rtcp)),
      nack_(NackList::Options{config.nack_max_tries, config.nack_min_interval_ms, 1000,
                              config.nack_give_up_ms, config.nack_reorder_ms,
                              config.nack_max_reorder_ms}) {
  // Without decode no decoder exists, and HandleFrame returns before it would use one.
  if (config_.decode) decoder_ = std::make_unique<H264Decoder>();
}

void StreamReceiver::LogDropped(const char* what, const char* reason, size_t length,
                                int64_t now_ms) {
  // One line per second at most: a flood of bad datagrams must not flood the log.
  ++drops_since_log_;
  // Every drop is counted, and the line that does print carries the number dropped since the
  // previous line.
  if (now_ms - last_drop_log_ms_ < kDropLogIntervalMs) return;
  SDK_LOG_WARN("box drops %s packet (%s, %zu bytes; %lld dropped since last line)", what, reason,
               length, static_cast<long long>(drops_since_log_));
  last_drop_log_ms_ = now_ms;
  drops_since_log_ = 0;
}

void StreamReceiver::Count(int64_t BoxStats::*counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++(stats_.*counter);
}

void StreamReceiver::OnRtp(const uint8_t* data, size_t length, int64_t now_ms) {
  engine::RtpHeader header;
  if (!engine::ParseRtpHeader(data, length, config_.frame_property_id, &header)) {
    Count(&BoxStats::malformed_rtp);
    LogDropped("RTP", "bad header", length, now_ms);
    return;
  }
  // The first parseable packet fixes the stream's SSRC for good; later packets of any other SSRC
  // are counted as foreign and ignored.
  if (!have_stream_) {
    have_stream_ = true;
    first_packet_ms_ = now_ms;
    stream_ssrc_ = header.ssrc;
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.ssrc = header.ssrc;
  }
  if (header.ssrc != stream_ssrc_) {
    Count(&BoxStats::foreign_packets);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.rtp_packets;
    stats_.rtp_bytes += static_cast<int64_t>(length);
  }
  receive_stats_.OnBytes(length, now_ms);
  if (observer_ != nullptr) observer_->OnRtpPacket(header, data, length);

  if (header.payload_type == config_.media_payload_type) {
    OnPlainMedia(header, data, now_ms);
  } else if (header.payload_type == config_.red_payload_type) {
    if (!OnRed(header, data, length, now_ms)) return;
  } else {
    Count(&BoxStats::foreign_packets);
    return;
  }
  // Recovery runs after every media or FEC packet, so a rebuilt packet is in the assembler before
  // frames are popped; a RED packet that OnRed rejected skips both steps.
  RecoverFromFec(now_ms);
  DeliverFrames(now_ms);
}

void StreamReceiver::OnPlainMedia(const engine::RtpHeader& header, const uint8_t* data,
                                  int64_t now_ms) {
  // The length stops before the padding, so OnMedia sees only the header and the payload.
  size_t length = header.header_length + header.payload_length;
  if (header.padding_length == 0) {
    OnMedia(data, length, false, now_ms);
    return;
  }
  // Without its padding the packet must not say it has some: parsed again, its last payload
  // byte would be taken for a padding count.
  std::vector<uint8_t> plain(data, data + length);
  plain[0] &= ~0x20;
  OnMedia(plain.data(), plain.size(), false, now_ms);
}

bool StreamReceiver::OnRed(const engine::RtpHeader& header, const uint8_t* data, size_t length,
                           int64_t now_ms) {
  const uint8_t* payload = data + header.header_length;
  uint8_t block_type = 0;
  size_t offset = 0;
  size_t block_length = 0;
  if (!engine::ParseRedPayload(payload, header.payload_length, &block_type, &offset,
                               &block_length)) {
    Count(&BoxStats::malformed_rtp);
    LogDropped("RTP", "bad RED header", length, now_ms);
    return false;
  }
  if (block_type == config_.fec_payload_type) {
    // FEC numbers share the media sequence and go through the same unwrapper, so the NACK list and
    // the assembler see one numbering.
    OnFecPacket(header, unwrapper_.Unwrap(header.sequence_number), payload + offset, block_length,
                now_ms);
    return true;
  }
  if (block_type != config_.media_payload_type) {
    Count(&BoxStats::foreign_packets);
    return false;
  }
  // The plain form the FEC was computed over: the same header with the media type.
  std::vector<uint8_t> plain(data, data + header.header_length);
  plain[0] &= ~0x20;  // padding stayed with the RED packet
  // Keeps the marker bit and replaces the RED type with the media type in the second header byte.
  plain[1] = static_cast<uint8_t>((plain[1] & 0x80) | config_.media_payload_type);
  plain.insert(plain.end(), payload + offset, payload + offset + block_length);
  OnMedia(plain.data(), plain.size(), false, now_ms);
  return true;
}

void StreamReceiver::OnFecPacket(const engine::RtpHeader& header, int64_t unwrapped,
                                 const uint8_t* fec, size_t length, int64_t now_ms) {
  // A broken FEC header leaves no trace: its number stays missing, as if it had been lost.
  engine::FecHeader fec_header;
  if (!engine::ParseFecHeader(fec, length, &fec_header)) {
    Count(&BoxStats::malformed_rtp);
    LogDropped("RTP", "bad ULPFEC header", length, now_ms);
    return;
  }
  // The FEC number goes to the NACK list before the duplicate check, because it may open a gap as
  // well as close one.
  nack_.OnPacket(unwrapped, now_ms);
  MediaPacket place;
  place.seq = header.sequence_number;
  place.timestamp = header.timestamp;
  place.is_media = false;
  place.arrival_ms = now_ms;
  // The header carries only a 16-bit base, which is resolved against this packet's own unwrapped
  // number.
  place.fec_base = UnwrapNear(fec_header.sequence_base, unwrapped);
  place.fec_stride = FecStride(fec_header);
  if (assembler_.Insert(unwrapped, std::move(place)) == 0) {
    Count(&BoxStats::duplicates);
    return;
  }
  // FEC packets are never sent again: one that comes after a NACK is a late one.
  receive_stats_.OnPacket(unwrapped, header.timestamp, now_ms);
  fec_.AddFec(unwrapped, header.ssrc, fec, length);
}

void StreamReceiver::OnMedia(const uint8_t* packet, size_t length, bool from_fec, int64_t now_ms) {
  engine::RtpHeader header;
  if (!engine::ParseRtpHeader(packet, length, config_.frame_property_id, &header)) {
    Count(&BoxStats::malformed_rtp);
    return;
  }
  int64_t unwrapped = unwrapper_.Unwrap(header.sequence_number);
  int64_t rtt_sample = -1;
  // A rebuilt packet leaves the list without teaching reordering or giving an RTT sample. An
  // arrival reports whether it had been asked for, and that is what marks it as a retransmission.
  bool asked =
      from_fec ? nack_.OnRecovered(unwrapped) : nack_.OnPacket(unwrapped, now_ms, &rtt_sample);

  MediaPacket media;
  media.seq = header.sequence_number;
  media.timestamp = header.timestamp;
  media.ssrc = header.ssrc;
  media.payload_type = header.payload_type;
  media.marker = header.marker;
  media.has_property = header.has_frame_property;
  media.property = header.frame_property;
  media.arrival_ms = now_ms;
  media.origin = from_fec ? PacketOrigin::kRecoveredFec
                          : (asked ? PacketOrigin::kRetransmitted : PacketOrigin::kReceived);
  const uint8_t* payload = packet + header.header_length;
  media.payload.assign(payload, payload + header.payload_length);
  PacketOrigin origin = media.origin;
  if (assembler_.Insert(unwrapped, std::move(media)) == 0) {
    Count(&BoxStats::duplicates);
    // A packet that FEC rebuilt before anyone asked for it, now arriving itself: it was late,
    // not lost.
    if (origin == PacketOrigin::kReceived && rebuilt_unasked_.erase(unwrapped) != 0) {
      // Only now does the late original enter the loss statistics, since the path did deliver it.
      receive_stats_.OnPacket(unwrapped, header.timestamp, now_ms);
    }
    return;
  }
  // Rebuilt packets are not handed back to the FEC receiver; only received and retransmitted ones
  // are.
  if (!from_fec) fec_.AddMedia(unwrapped, packet, length);
  // Only unasked arrivals enter the loss statistics. A rebuilt packet nobody asked for is
  // remembered so that its late original can still be counted.
  if (origin == PacketOrigin::kReceived) {
    receive_stats_.OnPacket(unwrapped, header.timestamp, now_ms);
  } else if (from_fec && !asked) {
    NoteRebuiltUnasked(unwrapped);
  }
  if (origin == PacketOrigin::kRetransmitted && rtt_sample >= 0) {
    int sample = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(rtt_sample, 2000)));
    // This is an eighth-weight moving average with rounding: an RTT of 40 and a sample of 80 give
    // (280 + 80 + 4) / 8 = 45. Samples are clamped to 1..2000 ms.
    rtt_ms_ = (7 * rtt_ms_ + sample + 4) / 8;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.media_packets;
  if (origin == PacketOrigin::kRecoveredFec) ++stats_.recovered_fec;
  if (origin == PacketOrigin::kRetransmitted) ++stats_.recovered_nack;
  if (header.has_frame_property) stats_.frame_properties.Add(header.frame_property);
}

void StreamReceiver::NoteRebuiltUnasked(int64_t seq) {
  // The set is ordered, so its front is the oldest; numbers more than the FEC window below seq are
  // pruned. The set is never empty in the loop, since seq was just inserted.
  rebuilt_unasked_.insert(seq);
  // A packet later than the FEC window is not waited for.
  while (*rebuilt_unasked_.begin() < seq - UlpfecReceiver::kDefaultWindow) {
    rebuilt_unasked_.erase(rebuilt_unasked_.begin());
  }
}

void StreamReceiver::RecoverFromFec(int64_t now_ms) {
  std::vector<std::vector<uint8_t>> rebuilt;
  // Each rebuilt packet is a full plain RTP packet and goes through OnMedia like a received one,
  // marked from_fec.
  fec_.Recover(&rebuilt);
  for (const std::vector<uint8_t>& packet : rebuilt) {
    OnMedia(packet.data(), packet.size(), true, now_ms);
  }
}

void StreamReceiver::DeliverFrames(int64_t now_ms) {
  // A number counts as settled once the NACK list no longer waits for it, whether it arrived, was
  // rebuilt or was given up.
  FrameAssembler::Settled settled = [this](int64_t seq) { return !nack_.IsPending(seq); };
  while (true) {
    AssembledFrame frame;
    if (assembler_.PopComplete(&frame, settled)) {
      HandleFrame(frame);
      continue;
    }
    bool overfull = assembler_.Overfull();
    if (!assembler_.HeadBlocked(settled) && !overfull) return;
    // The wait clock restarts whenever the blocked head moves to a new number.
    int64_t head = assembler_.next_seq();
    if (blocked_next_ != head) {
      blocked_next_ = head;
      blocked_since_ms_ = now_ms;
    }
    // The head is hopeless once a missing packet of it is given up (FEC packets arrive right
    // after their pictures, so by then they have been tried too).
    int64_t missing = assembler_.HeadFirstMissing(settled);
    bool given_up = !nack_.IsPending(missing);
    bool waited_out = now_ms - blocked_since_ms_ >= config_.max_wait_ms;
    if (!given_up && !waited_out && !overfull) return;
    FrameAssembler::DropResult result = assembler_.DropHead();
    if (result == FrameAssembler::kNothingToDrop) return;
    // The numbers the dropped head covered are no longer asked for, and they count as given up.
    nack_.DropBefore(assembler_.next_seq());
    if (result == FrameAssembler::kDroppedPicture) {
      SDK_LOG_WARN("box gives up the picture at %lld (missing %u: %s), next at %lld",
                   static_cast<long long>(head), static_cast<unsigned>(missing & 0xFFFF),
                   given_up ? "packet given up" : (waited_out ? "waited too long" : "buffer full"),
                   static_cast<long long>(assembler_.next_seq()));
      Count(&BoxStats::frames_lost);
      // Later frames may reference the lost one, so delivery stops until a key frame and a PLI is
      // requested.
      waiting_for_key_ = true;
      RequestKeyFrame();
    }
  }
}

void StreamReceiver::HandleFrame(const AssembledFrame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each frame is counted once: FEC takes precedence over NACK, and only frames that needed
    // neither count as complete.
    if (frame.used_fec) {
      ++stats_.frames_fec;
    } else if (frame.used_nack) {
      ++stats_.frames_nack;
    } else {
      ++stats_.frames_complete;
    }
    if (waiting_for_key_ && !frame.key) ++stats_.frames_skipped;
    if (frame.key) ++stats_.key_frames;
  }
  if (observer_ != nullptr) observer_->OnFrameAssembled(frame);
  // While the box waits for a key frame, non-key frames still reach OnFrameAssembled but not the
  // decoder, and each one renews the request.
  if (waiting_for_key_ && !frame.key) {
    RequestKeyFrame();
    return;
  }
  if (frame.key) {
    waiting_for_key_ = false;
    pli_pending_ = false;
  }
  if (observer_ != nullptr) observer_->OnFrame(frame);
  if (!config_.decode) return;
  // Decode writes into picture_. A decode error means the reference chain is broken, so the box
  // waits for a key frame again.
  int result = decoder_->Decode(frame.annexb.data(), frame.annexb.size(), &picture_);
  if (result < 0) {
    Count(&BoxStats::decode_errors);
    SDK_LOG_WARN("box cannot decode the picture of timestamp %u (%zu bytes)", frame.timestamp,
                 frame.annexb.size());
    waiting_for_key_ = true;
    RequestKeyFrame();
    return;
  }
  if (result == 0) return;
  picture_.rtp_timestamp = frame.timestamp;
  if (observer_ != nullptr) observer_->OnPicture(picture_);
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.pictures;
  stats_.width = picture_.width;
  stats_.height = picture_.height;
  // The swap publishes the new picture without copying; picture_ keeps the older buffer, which the
  // next decode overwrites.
  std::swap(last_picture_, picture_);
  has_picture_ = true;
}

void StreamReceiver::RequestKeyFrame() {
  // This only sets a flag; Process sends the PLI and spaces out repeats.
  pli_pending_ = true;
}

void StreamReceiver::Process(int64_t now_ms) {
  if (!have_stream_) return;
  // Due runs before DeliverFrames, so numbers it gives up in this tick can release a blocked head
  // at once.
  std::vector<int64_t> due = nack_.Due(now_ms, rtt_ms_);
  DeliverFrames(now_ms);
  // Repeat PLIs are spaced by the larger of the configured interval and two round trips; e.g. 300
  // ms and an RTT of 200 ms give 400 ms.
  bool pli =
      pli_pending_ &&
      (last_pli_ms_ < 0 || now_ms - last_pli_ms_ >= std::max(config_.pli_interval_ms, 2 * rtt_ms_));
  // The first report waits until a packet reordered at the start has had time to come: the PC
  // takes a stream's first report as it stands.
  bool report = last_report_ms_ < 0 ? now_ms - first_packet_ms_ >= config_.nack_max_reorder_ms
                                    : now_ms - last_report_ms_ >= config_.rtcp_interval_ms;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.packets_lost = nack_.given_up();
    stats_.rtt_ms = rtt_ms_;
  }
  std::vector<uint16_t> seqs;
  seqs.reserve(due.size());
  for (int64_t s : due) seqs.push_back(static_cast<uint16_t>(s));
  size_t sent = 0;
  // NACKs go out at most 100 per packet, and only the first packet carries the PLI and the report:
  // 250 due numbers give three packets of 100, 100 and 50. The do-while sends one packet even when
  // only a PLI or a report is due.
  do {
    size_t count = std::min(kMaxNacksPerPacket, seqs.size() - sent);
    if (count == 0 && !pli && !report) break;
    SendFeedback(now_ms, seqs.data() + sent, count, pli, report);
    sent += count;
    pli = false;
    report = false;
  } while (sent < seqs.size());
}

void StreamReceiver::SendFeedback(int64_t now_ms, const uint16_t* nacks, size_t nack_count,
                                  bool pli, bool remb) {
  uint8_t buffer[kRtcpBufferSize];
  size_t used = 0;
  // Only the periodic report ends a loss interval (see ReceiveStatistics).
  engine::ReportBlock block = remb ? receive_stats_.MakeReportBlock(stream_ssrc_, now_ms)
                                   : receive_stats_.RepeatReportBlock(stream_ssrc_, now_ms);
  // Every compound packet starts with the receiver report and the CNAME, as RFC 3550 requires of
  // compound RTCP.
  used +=
      engine::BuildReceiverReport(config_.ssrc, &block, 1, buffer + used, sizeof(buffer) - used);
  used += engine::BuildSdesCname(config_.ssrc, kCname, buffer + used, sizeof(buffer) - used);
  uint32_t remb_bps = 0;
  // The remb flag marks the periodic report. Besides starting the new loss interval above, only it
  // carries the REMB and moves the report clock that Process checks.
  if (remb) {
    remb_bps = receive_stats_.RembBps(now_ms, config_.remb_cap_bps);
    used += engine::BuildRemb(config_.ssrc, remb_bps, &stream_ssrc_, 1, buffer + used,
                              sizeof(buffer) - used);
    last_report_ms_ = now_ms;
  }
  size_t nack_bytes = 0;
  if (nack_count > 0) {
    nack_bytes = engine::BuildNack(config_.ssrc, stream_ssrc_, nacks, nack_count, buffer + used,
                                   sizeof(buffer) - used);
    used += nack_bytes;
  }
  size_t pli_bytes = 0;
  if (pli) {
    pli_bytes = engine::BuildPli(config_.ssrc, stream_ssrc_, buffer + used, sizeof(buffer) - used);
    used += pli_bytes;
    last_pli_ms_ = now_ms;
  }
  if (used == 0) return;
  send_rtcp_(buffer, used);
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.rtcp_sent;
  if (nack_bytes > 0) {
    ++stats_.nack_packets;
    stats_.nacked_seqs += static_cast<int64_t>(nack_count);
  }
  if (pli_bytes > 0) ++stats_.plis;
  if (remb) {
    ++stats_.rembs;
    stats_.last_remb_bps = remb_bps;
  }
}

void StreamReceiver::OnRtcp(const uint8_t* data, size_t length, int64_t now_ms) {
  engine::RtcpFeedback feedback;
  engine::RtcpParseResult result = engine::ParseRtcpCompound(data, length, &feedback);
  if (result != engine::kRtcpParseOk) {
    Count(&BoxStats::malformed_rtcp);
    LogDropped("RTCP", engine::RtcpParseResultName(result), length, now_ms);
    return;
  }
  // Unknown packet types are logged, but the rest of the compound packet is still used.
  if (feedback.unknown_packets > 0) {
    LogDropped("RTCP", "unknown packet type", length, now_ms);
  }
  // Sender reports that come before any RTP are taken as they are; after that, only the stream's
  // own reports count toward LSR.
  if (feedback.has_sender_info && (!have_stream_ || feedback.sender_info.ssrc == stream_ssrc_)) {
    receive_stats_.OnSenderReport(feedback.sender_info.ntp_seconds,
                                  feedback.sender_info.ntp_fraction, now_ms);
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.sender_reports;
  }
}

BoxStats StreamReceiver::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

bool StreamReceiver::last_picture(DecodedPicture* out) const {
  // The picture is copied under the lock, so the caller never sees a buffer while HandleFrame is
  // swapping it.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_picture_) return false;
  *out = last_picture_;
  return true;
}
