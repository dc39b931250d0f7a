// RED (RFC 2198) and ULPFEC (RFC 5109) with the long mask.
//
// Media packets are sent wrapped in RED: the RTP header with the RED payload type, a one-byte
// RED header (F = 0, block payload type = the media type), then the media payload. FEC packets
// are RED packets whose block payload type is the ULPFEC type; their payload is
//   FEC header (10 bytes): E L P X CC | M PT | SN base | TS recovery | length recovery
//   level-0 header (8 bytes, L = 1): protection length (16) | mask (48 bits, MSB = SN base)
//   level-0 payload: XOR of the protected packets' bytes after the 12-byte fixed header.
// Protected packets are the media packets as they would be without RED (payload type = media).
// Pure functions; any thread. Used by the sender and by the box.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

constexpr size_t kRedHeaderSize = 1;
constexpr size_t kFecHeaderSize = 10;
constexpr size_t kUlpLevelHeaderSizeLongMask = 8;
constexpr size_t kFecHeaderSizeLongMask = kFecHeaderSize + kUlpLevelHeaderSizeLongMask;  // 18
constexpr size_t kMaxFecMediaPackets = 48;  // bits of the long mask

// ---- RED ----
// Writes the one-byte RED header for a primary block of `block_payload_type`.
inline uint8_t RedHeaderByte(uint8_t block_payload_type) {
  return block_payload_type & 0x7F;
}
// Finds the primary block of a RED payload: skips redundant block headers (F = 1, 4 bytes
// each, and their data). False when malformed.
bool ParseRedPayload(const uint8_t* payload, size_t length, uint8_t* block_payload_type,
                     size_t* block_offset, size_t* block_length);

// ---- ULPFEC ----
struct FecHeader {
  bool long_mask = true;
  uint8_t padding_extension_cc = 0;  // P, X and CC bits recovered (byte 0 low 6 bits)
  bool marker = false;               // M recovery
  uint8_t payload_type = 0;          // PT recovery
  uint16_t sequence_base = 0;
  uint32_t timestamp = 0;          // TS recovery
  uint16_t length_recovery = 0;    // XOR of (packet length - 12)
  uint16_t protection_length = 0;  // bytes of level-0 payload
  uint64_t mask = 0;               // 48 (or 16) bits, MSB = sequence_base
};

// Parses an FEC payload (after the RED header). False when shorter than its headers and the
// protection length, or when the E bit is set.
bool ParseFecHeader(const uint8_t* data, size_t length, FecHeader* header);
// True when `sequence_number` is covered by the header's mask.
bool FecProtects(const FecHeader& header, uint16_t sequence_number);

struct PacketView {
  const uint8_t* data = nullptr;
  size_t length = 0;
};

// Builds the FEC payload (headers + level-0 payload) over `count` protected media packets,
// each a whole RTP packet (no RED) at least 12 bytes long, whose sequence numbers lie within
// 48 of the first one. Answers the payload length, or 0 when the input is invalid or the result
// does not fit.
size_t GenerateFecPayload(const PacketView* packets, size_t count, uint8_t* out, size_t capacity);

// Recovers the one protected packet that is missing. `received` are the protected packets that
// arrived (whole RTP packets without RED, any order; packets not covered are ignored). Writes
// the recovered RTP packet (fixed header with `ssrc`, then the recovered bytes) and answers its
// length; 0 when not exactly one protected packet is missing or the result would not fit.
size_t RecoverMediaPacket(const uint8_t* fec_payload, size_t fec_length, const PacketView* received,
                          size_t count, uint32_t ssrc, uint8_t* out, size_t capacity);

}  // namespace engine
