/*
 * Implements RED primary-block parsing and single-level ULPFEC. GenerateFecPayload XORs the header
 * recovery fields, payload lengths and payload bytes of up to 48 media packets into one FEC
 * payload. RecoverMediaPacket parses that payload with ParseFecHeader and XORs the received
 * protected packets back out of it, which leaves the one missing packet. FecProtects maps a
 * sequence number to its mask bit with 16-bit wraparound, so both sides agree on bit positions.
 */
#include "engine/rtp_rtcp/ulpfec.h"

#include <algorithm>
#include <cstring>

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/rtp_rtcp/rtp_packet.h"

namespace engine {

namespace {

// dst[i] ^= src[i] for n bytes, eight at a time (the FEC cost is almost all here).
void XorBytes(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  // memcpy through a uint64_t avoids unaligned access; the byte loop finishes the last n % 8
  // bytes.
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) dst[i] ^= src[i];
}

}  // namespace

bool ParseRedPayload(const uint8_t* payload, size_t length, uint8_t* block_payload_type,
                     size_t* block_offset, size_t* block_length) {
  size_t offset = 0;
  size_t redundant_bytes = 0;
  // Redundant blocks: F = 1, 4-byte headers with a 10-bit block length.
  while (true) {
    if (offset >= length) return false;
    if ((payload[offset] & 0x80) == 0) break;
    if (length - offset < 4) return false;
    // Example: one redundant header with length 100 leaves offset 4. The primary header byte moves
    // it to 5, so the primary block starts at 105.
    redundant_bytes += ReadU16(payload + offset + 2) & 0x3FF;
    offset += 4;
  }
  *block_payload_type = payload[offset] & 0x7F;
  offset += 1;
  if (length - offset < redundant_bytes) return false;
  *block_offset = offset + redundant_bytes;
  *block_length = length - *block_offset;
  return true;
}

bool ParseFecHeader(const uint8_t* data, size_t length, FecHeader* header) {
  if (data == nullptr || length < kFecHeaderSize) return false;
  if (data[0] & 0x80) return false;  // E: extension flag reserved, must be 0
  FecHeader h;
  h.long_mask = data[0] & 0x40;
  h.padding_extension_cc = data[0] & 0x3F;
  h.marker = data[1] & 0x80;
  h.payload_type = data[1] & 0x7F;
  h.sequence_base = ReadU16(data + 2);
  h.timestamp = ReadU32(data + 4);
  h.length_recovery = ReadU16(data + 8);
  const size_t level_header = h.long_mask ? kUlpLevelHeaderSizeLongMask : 4;
  if (length < kFecHeaderSize + level_header) return false;
  const uint8_t* level = data + kFecHeaderSize;
  h.protection_length = ReadU16(level);
  if (h.long_mask) {
    // The top 16 bits come from level + 2 and the low 32 from level + 4, matching how
    // GenerateFecPayload writes them.
    h.mask = (static_cast<uint64_t>(ReadU16(level + 2)) << 32) | ReadU32(level + 4);
  } else {
    h.mask = ReadU16(level + 2);
  }
  if (length < kFecHeaderSize + level_header + h.protection_length) return false;
  *header = h;
  return true;
}

bool FecProtects(const FecHeader& header, uint16_t sequence_number) {
  // The 16-bit subtraction handles wraparound: base 65535 and sequence 2 give offset 3.
  const uint16_t offset = static_cast<uint16_t>(sequence_number - header.sequence_base);
  const unsigned bits = header.long_mask ? 48 : 16;
  if (offset >= bits) return false;
  // Offset 0 is the top bit of the mask width, bit 47 for the long mask.
  return (header.mask >> (bits - 1 - offset)) & 1;
}

size_t GenerateFecPayload(const PacketView* packets, size_t count, uint8_t* out, size_t capacity) {
  if (packets == nullptr || count == 0 || count > kMaxFecMediaPackets || out == nullptr) return 0;
  // The first packet sets the base, so every other packet must be 0 to 47 sequence numbers after
  // it; one before it wraps to a large offset and is refused.
  const uint16_t base = ReadU16(packets[0].data + 2);
  size_t protection_length = 0;
  uint64_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    if (packets[i].data == nullptr || packets[i].length < kRtpFixedHeaderSize ||
        packets[i].length - kRtpFixedHeaderSize > 0xFFFF) {
      return 0;
    }
    const uint16_t offset = static_cast<uint16_t>(ReadU16(packets[i].data + 2) - base);
    if (offset >= kMaxFecMediaPackets) return 0;
    mask |= 1ull << (47 - offset);
    // Example: bodies of 100 and 60 bytes give protection length 100. The shorter body XORs only
    // its own 60 bytes, the rest staying zero from the memset, and length recovery is 100 ^ 60 =
    // 88.
    protection_length = std::max(protection_length, packets[i].length - kRtpFixedHeaderSize);
  }
  if (capacity < kFecHeaderSizeLongMask + protection_length) return 0;
  std::memset(out, 0, kFecHeaderSizeLongMask + protection_length);
  uint8_t byte0 = 0, byte1 = 0;
  uint32_t ts = 0;
  uint16_t length_recovery = 0;
  uint8_t* level_payload = out + kFecHeaderSizeLongMask;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = packets[i].data;
    byte0 ^= p[0];
    byte1 ^= p[1];
    ts ^= ReadU32(p + 4);
    const size_t body = packets[i].length - kRtpFixedHeaderSize;
    length_recovery ^= static_cast<uint16_t>(body);
    XorBytes(level_payload, p + kRtpFixedHeaderSize, body);
  }
  // Only P, X and CC of byte 0 are carried; RecoverMediaPacket sets the version itself.
  out[0] = static_cast<uint8_t>(0x40 | (byte0 & 0x3F));  // E = 0, L = 1 (long mask)
  out[1] = byte1;
  WriteU16(out + 2, base);
  WriteU32(out + 4, ts);
  WriteU16(out + 8, length_recovery);
  WriteU16(out + 10, static_cast<uint16_t>(protection_length));
  WriteU16(out + 12, static_cast<uint16_t>(mask >> 32));
  WriteU32(out + 14, static_cast<uint32_t>(mask));
  return kFecHeaderSizeLongMask + protection_length;
}

size_t RecoverMediaPacket(const uint8_t* fec_payload, size_t fec_length, const PacketView* received,
                          size_t count, uint32_t ssrc, uint8_t* out, size_t capacity) {
  FecHeader h;
  if (!ParseFecHeader(fec_payload, fec_length, &h) || out == nullptr) return 0;
  const size_t level_header = h.long_mask ? kUlpLevelHeaderSizeLongMask : 4;
  const uint8_t* level_payload = fec_payload + kFecHeaderSize + level_header;
  const unsigned bits = h.long_mask ? 48 : 16;
  uint64_t seen = 0;
  // Starting from the recovery fields and XORing each received protected packet leaves the missing
  // packet's values. Example: lengths L0 ^ L1 ^ L2 with L0 and L2 received leaves L1.
  uint8_t byte0 = h.padding_extension_cc,
          byte1 = static_cast<uint8_t>((h.marker ? 0x80 : 0) | h.payload_type);
  uint32_t ts = h.timestamp;
  uint16_t length_recovery = h.length_recovery;
  // First pass: which protected packets are here, and the recovered length.
  for (size_t i = 0; i < count; ++i) {
    // Any malformed received packet, protected or not, makes recovery fail.
    if (received[i].data == nullptr || received[i].length < kRtpFixedHeaderSize) return 0;
    const uint16_t seq = ReadU16(received[i].data + 2);
    if (!FecProtects(h, seq)) continue;
    const uint64_t bit = 1ull << (bits - 1 - static_cast<uint16_t>(seq - h.sequence_base));
    // Each sequence number is XORed once, since a second XOR would cancel the first.
    if (seen & bit) continue;  // a duplicate
    seen |= bit;
    length_recovery ^= static_cast<uint16_t>(received[i].length - kRtpFixedHeaderSize);
  }
  const uint64_t missing = h.mask & ~seen;
  // missing & (missing - 1) clears the lowest set bit, so a nonzero result means two or more are
  // missing.
  if (missing == 0 || (missing & (missing - 1)) != 0) return 0;  // not exactly one missing
  unsigned missing_offset = 0;
  while (!((missing >> (bits - 1 - missing_offset)) & 1)) ++missing_offset;
  const size_t body = length_recovery;
  if (body > h.protection_length || capacity < kRtpFixedHeaderSize + body) return 0;
  std::memcpy(out + kRtpFixedHeaderSize, level_payload, body);
  seen = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = received[i].data;
    const uint16_t seq = ReadU16(p + 2);
    if (!FecProtects(h, seq)) continue;
    const uint64_t bit = 1ull << (bits - 1 - static_cast<uint16_t>(seq - h.sequence_base));
    if (seen & bit) continue;
    seen |= bit;
    byte0 ^= p[0];
    byte1 ^= p[1];
    ts ^= ReadU32(p + 4);
    // A shorter received body XORs only its own length, matching the zero fill used when
    // generating.
    const size_t n = std::min(body, received[i].length - kRtpFixedHeaderSize);
    XorBytes(out + kRtpFixedHeaderSize, p + kRtpFixedHeaderSize, n);
  }
  out[0] = static_cast<uint8_t>(0x80 | (byte0 & 0x3F));  // version 2
  out[1] = byte1;
  WriteU16(out + 2, static_cast<uint16_t>(h.sequence_base + missing_offset));
  WriteU32(out + 4, ts);
  // The SSRC is not part of the FEC data, so the caller supplies it.
  WriteU32(out + 8, ssrc);
  return kRtpFixedHeaderSize + body;
}

}  // namespace engine
