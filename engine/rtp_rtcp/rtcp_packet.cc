/*
 * Builds RTCP packets into a caller's buffer through a ByteWriter and parses compound packets into
 * one RtcpFeedback. Each builder checks its counts, writes the common header with the total it is
 * about to write, then the fields, and Finish turns the writer's state into the answered length.
 * ParseRtcpCompound walks sub-packets by their length fields, strips padding, fills the result by
 * packet type and hands RTPFB and PSFB to ParseFeedback; the first error ends the walk.
 */
#include "engine/rtp_rtcp/rtcp_packet.h"

#include <algorithm>
#include <cstring>

#include "engine/rtp_rtcp/byte_io.h"

namespace engine {

namespace {

constexpr size_t kHeaderSize = 4;
// Six words: SSRC, fraction and cumulative lost, extended highest sequence, jitter, LSR, DLSR.
constexpr size_t kReportBlockSize = 24;
// The count field has 5 bits.
constexpr size_t kMaxReportBlocks = 31;

// Writes the common header; `total` is the packet size in bytes (a multiple of 4).
void WriteHeader(ByteWriter& w, uint8_t count_or_format, uint8_t packet_type, size_t total) {
  // Version 2 in the top two bits, padding bit clear, count or FMT in the low five; the length
  // field is the size in 32-bit words minus one, so 12 bytes give 2.
  w.U8(static_cast<uint8_t>(0x80 | (count_or_format & 0x1F)));
  w.U8(packet_type);
  w.U16(static_cast<uint16_t>(total / 4 - 1));
}

void WriteReportBlock(ByteWriter& w, const ReportBlock& b) {
  w.U32(b.source_ssrc);
  w.U8(b.fraction_lost);
  // Only the low 24 bits of the two's-complement value go out: -1 becomes 0xFFFFFF, which
  // ReadReportBlock sign-extends back to -1.
  w.U24(static_cast<uint32_t>(b.cumulative_lost) & 0xFFFFFF);
  w.U32(b.extended_highest_sequence);
  w.U32(b.jitter);
  w.U32(b.last_sr);
  w.U32(b.delay_since_last_sr);
}

ReportBlock ReadReportBlock(const uint8_t* p) {
  ReportBlock b;
  b.source_ssrc = ReadU32(p);
  b.fraction_lost = p[4];
  uint32_t lost = ReadU24(p + 5);
  if (lost & 0x800000) lost |= 0xFF000000;  // sign-extend the 24-bit value
  b.cumulative_lost = static_cast<int32_t>(lost);
  b.extended_highest_sequence = ReadU32(p + 8);
  b.jitter = ReadU32(p + 12);
  b.last_sr = ReadU32(p + 16);
  b.delay_since_last_sr = ReadU32(p + 20);
  return b;
}

// Answers the written size while the writer reports ok(), else 0.
size_t Finish(const ByteWriter& w) {
  return w.ok() ? w.size() : 0;
}

}  // namespace

size_t BuildSenderReport(const SenderInfo& info, const ReportBlock* blocks, size_t count,
                         uint8_t* buffer, size_t capacity) {
  if (count > kMaxReportBlocks || (count > 0 && blocks == nullptr)) return 0;
  ByteWriter w(buffer, capacity);
  // 28 bytes of header, sender SSRC and five words of sender info, then 24 per block.
  WriteHeader(w, static_cast<uint8_t>(count), kRtcpSr, 28 + kReportBlockSize * count);
  w.U32(info.ssrc);
  w.U32(info.ntp_seconds);
  w.U32(info.ntp_fraction);
  w.U32(info.rtp_timestamp);
  w.U32(info.packet_count);
  w.U32(info.octet_count);
  for (size_t i = 0; i < count; ++i) WriteReportBlock(w, blocks[i]);
  return Finish(w);
}

size_t BuildReceiverReport(uint32_t sender_ssrc, const ReportBlock* blocks, size_t count,
                           uint8_t* buffer, size_t capacity) {
  if (count > kMaxReportBlocks || (count > 0 && blocks == nullptr)) return 0;
  ByteWriter w(buffer, capacity);
  WriteHeader(w, static_cast<uint8_t>(count), kRtcpRr, 8 + kReportBlockSize * count);
  w.U32(sender_ssrc);
  for (size_t i = 0; i < count; ++i) WriteReportBlock(w, blocks[i]);
  return Finish(w);
}

size_t BuildSdesCname(uint32_t ssrc, const char* cname, uint8_t* buffer, size_t capacity) {
  const size_t text = cname ? std::min<size_t>(std::strlen(cname), 255) : 0;
  // SSRC, type, length, text, then 1..4 zero bytes ending the chunk on a word boundary.
  const size_t items = 2 + text;
  // Example: a 10-byte CNAME gives 12 item bytes, 4 zero bytes, a 20-byte chunk and a 24-byte
  // packet; 4 - items % 4 is between 1 and 4, so at least one zero byte follows the text.
  const size_t chunk = 4 + items + (4 - items % 4);
  ByteWriter w(buffer, capacity);
  WriteHeader(w, 1, kRtcpSdes, kHeaderSize + chunk);
  w.U32(ssrc);
  w.U8(1);  // CNAME
  w.U8(static_cast<uint8_t>(text));
  w.Bytes(cname, text);
  w.Zeros(4 - items % 4);
  return Finish(w);
}

size_t BuildNack(uint32_t sender_ssrc, uint32_t media_ssrc, const uint16_t* sequence_numbers,
                 size_t count, uint8_t* buffer, size_t capacity) {
  if (count == 0 || sequence_numbers == nullptr) return 0;
  // Sort in wrap-aware order relative to the first number so that PID/BLP pairs pack tightly.
  std::vector<uint16_t> seqs(sequence_numbers, sequence_numbers + count);
  // Subtracting base and 0x8000 puts base mid-range, so numbers up to 32768 below it sort first:
  // with base 2, 65535 maps to 32765, 2 to 32768 and 3 to 32769.
  const uint16_t base = seqs[0];
  std::sort(seqs.begin(), seqs.end(), [base](uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(a - base - 0x8000) < static_cast<uint16_t>(b - base - 0x8000);
  });
  // Duplicates sit next to each other after the sort, so unique drops them.
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  std::vector<std::pair<uint16_t, uint16_t>> items;
  for (uint16_t s : seqs) {
    if (!items.empty()) {
      const uint16_t diff = static_cast<uint16_t>(s - items.back().first);
      // A number 1..16 past the current PID sets bit diff - 1 of its BLP, otherwise it opens a new
      // pair: 100, 101 and 116 give PID 100 with BLP 0x8001.
      if (diff >= 1 && diff <= 16) {
        items.back().second |= static_cast<uint16_t>(1u << (diff - 1));
        continue;
      }
    }
    items.emplace_back(s, 0);
  }
  ByteWriter w(buffer, capacity);
  // Header and two SSRCs take 12 bytes, then 4 per PID/BLP pair.
  WriteHeader(w, 1, kRtcpRtpfb, 12 + 4 * items.size());
  w.U32(sender_ssrc);
  w.U32(media_ssrc);
  for (const auto& item : items) {
    w.U16(item.first);
    w.U16(item.second);
  }
  return Finish(w);
}

size_t BuildPli(uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t* buffer, size_t capacity) {
  ByteWriter w(buffer, capacity);
  WriteHeader(w, 1, kRtcpPsfb, 12);
  w.U32(sender_ssrc);
  w.U32(media_ssrc);
  return Finish(w);
}

size_t BuildFir(uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t command_sequence,
                uint8_t* buffer, size_t capacity) {
  ByteWriter w(buffer, capacity);
  // FMT 4 with one FCI entry of SSRC, command sequence and three reserved bytes: 20 bytes.
  WriteHeader(w, 4, kRtcpPsfb, 20);
  w.U32(sender_ssrc);
  w.U32(0);  // media source field unused for FIR (RFC 5104)
  w.U32(media_ssrc);
  w.U8(command_sequence);
  w.U24(0);
  return Finish(w);
}

size_t BuildRemb(uint32_t sender_ssrc, uint32_t bitrate_bps, const uint32_t* ssrcs, size_t count,
                 uint8_t* buffer, size_t capacity) {
  if (count > 255 || (count > 0 && ssrcs == nullptr)) return 0;
  uint32_t exponent = 0;
  while ((bitrate_bps >> exponent) >= (1u << 18)) ++exponent;
  const uint32_t mantissa = bitrate_bps >> exponent;
  ByteWriter w(buffer, capacity);
  // FMT 15: 20 bytes up to the bitrate, then 4 per SSRC.
  WriteHeader(w, 15, kRtcpPsfb, 20 + 4 * count);
  w.U32(sender_ssrc);
  w.U32(0);
  w.Bytes("REMB", 4);
  w.U8(static_cast<uint8_t>(count));
  w.U24((exponent << 18) | mantissa);
  for (size_t i = 0; i < count; ++i) w.U32(ssrcs[i]);
  return Finish(w);
}

namespace {

RtcpParseResult ParseFeedback(uint8_t type, uint8_t format, const uint8_t* p, size_t size,
                              RtcpFeedback* out) {
  // Every feedback packet starts with the header, the sender SSRC and the media SSRC.
  if (size < 12) return kRtcpParseBadContent;
  const uint32_t media_ssrc = ReadU32(p + 8);
  if (type == kRtcpRtpfb) {
    if (format != 1) {
      ++out->unknown_packets;
      return kRtcpParseOk;
    }
    // Each 4-byte FCI is a PID and a BLP; bit n names PID + n + 1, wrapping in 16 bits, and a tail
    // under 4 bytes is skipped.
    for (size_t i = 12; i + 4 <= size; i += 4) {
      const uint16_t pid = ReadU16(p + i);
      const uint16_t blp = ReadU16(p + i + 2);
      out->nacks.push_back({media_ssrc, pid});
      for (int bit = 0; bit < 16; ++bit) {
        if (blp & (1u << bit)) {
          out->nacks.push_back({media_ssrc, static_cast<uint16_t>(pid + bit + 1)});
        }
      }
    }
    return kRtcpParseOk;
  }
  switch (format) {
    case 1:  // PLI
      out->pli = true;
      out->key_frame_request_ssrc = media_ssrc;
      return kRtcpParseOk;
    case 4:  // FIR: one or more (SSRC, sequence) entries
      // Only the first FCI entry's SSRC is read, not the media SSRC field.
      if (size < 20) return kRtcpParseBadContent;
      out->fir = true;
      out->key_frame_request_ssrc = ReadU32(p + 12);
      return kRtcpParseOk;
    case 15: {  // application layer feedback; REMB when it says so
      if (size < 16 || std::memcmp(p + 12, "REMB", 4) != 0) {
        ++out->unknown_packets;
        return kRtcpParseOk;
      }
      if (size < 20) return kRtcpParseBadContent;
      const size_t count = p[16];
      if (size < 20 + 4 * count) return kRtcpParseBadContent;
      // Exponent from the top 6 bits of byte 17, mantissa from the low 18 bits of the 24 starting
      // there; results above 32 bits clamp to 0xFFFFFFFF.
      const uint32_t exponent = p[17] >> 2;
      const uint64_t mantissa = ReadU24(p + 17) & 0x3FFFF;
      const uint64_t bitrate = mantissa << exponent;
      out->has_remb = true;
      out->remb_bitrate_bps =
          bitrate > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bitrate);
      // A later REMB in the same compound replaces the earlier SSRC list.
      out->remb_ssrcs.clear();
      for (size_t i = 0; i < count; ++i) out->remb_ssrcs.push_back(ReadU32(p + 20 + 4 * i));
      return kRtcpParseOk;
    }
    default:
      ++out->unknown_packets;
      return kRtcpParseOk;
  }
}

}  // namespace

RtcpParseResult ParseRtcpCompound(const uint8_t* data, size_t length, RtcpFeedback* out) {
  *out = RtcpFeedback();
  if (data == nullptr || length < kHeaderSize) return kRtcpParseTooShort;
  size_t offset = 0;
  while (offset < length) {
    const size_t left = length - offset;
    if (left < kHeaderSize) return kRtcpParseTooShort;
    const uint8_t* p = data + offset;
    if ((p[0] >> 6) != 2) return kRtcpParseBadVersion;
    // The field counts words minus one, so every sub-packet has at least 4 bytes and offset moves
    // forward on each pass.
    const size_t size = (static_cast<size_t>(ReadU16(p + 2)) + 1) * 4;
    if (size > left) return kRtcpParseTooShort;
    size_t body = size;  // bytes of this packet without its padding
    // With the padding bit set, the last byte counts the padding bytes including itself; it must
    // be non-zero and leave the header intact, and the checks below use body, not size.
    if (p[0] & 0x20) {
      const size_t pad = p[size - 1];
      if (pad == 0 || pad > size - kHeaderSize) return kRtcpParseBadContent;
      body -= pad;
    }
    const uint8_t count = p[0] & 0x1F;
    const uint8_t type = p[1];
    RtcpParseResult result = kRtcpParseOk;
    switch (type) {
      case kRtcpSr: {
        // count comes from the header, so a count the body cannot hold is rejected instead of read
        // past the packet.
        if (body < 28 + kReportBlockSize * count) return kRtcpParseBadContent;
        out->has_sender_info = true;
        out->sender_info.ssrc = ReadU32(p + 4);
        out->sender_info.ntp_seconds = ReadU32(p + 8);
        out->sender_info.ntp_fraction = ReadU32(p + 12);
        out->sender_info.rtp_timestamp = ReadU32(p + 16);
        out->sender_info.packet_count = ReadU32(p + 20);
        out->sender_info.octet_count = ReadU32(p + 24);
        // With several SR or RR in one compound, blocks accumulate and report_sender_ssrc keeps
        // the last carrier's SSRC.
        out->report_sender_ssrc = out->sender_info.ssrc;
        for (size_t i = 0; i < count; ++i) {
          out->report_blocks.push_back(ReadReportBlock(p + 28 + kReportBlockSize * i));
        }
        break;
      }
      case kRtcpRr: {
        if (body < 8 + kReportBlockSize * count) return kRtcpParseBadContent;
        out->has_receiver_report = true;
        out->report_sender_ssrc = ReadU32(p + 4);
        for (size_t i = 0; i < count; ++i) {
          out->report_blocks.push_back(ReadReportBlock(p + 8 + kReportBlockSize * i));
        }
        break;
      }
      case kRtcpSdes:
        out->has_sdes = true;
        break;
      // BYE is accepted and ignored; SDES only sets a flag.
      case kRtcpBye:
        break;
      case kRtcpRtpfb:
      case kRtcpPsfb:
        // For feedback packets the header's low five bits are the FMT.
        result = ParseFeedback(type, count, p, body, out);
        break;
      default:
        ++out->unknown_packets;
        break;
    }
    if (result != kRtcpParseOk) return result;
    // Steps over the full size, padding included.
    offset += size;
  }
  return kRtcpParseOk;
}

const char* RtcpParseResultName(RtcpParseResult result) {
  switch (result) {
    case kRtcpParseOk:
      return "ok";
    case kRtcpParseTooShort:
      return "truncated";
    case kRtcpParseBadVersion:
      return "bad version";
    case kRtcpParseBadContent:
      return "bad length for its content";
  }
  return "unknown";
}

}  // namespace engine
