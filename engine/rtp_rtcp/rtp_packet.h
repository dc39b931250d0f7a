// RTP packet header (RFC 3550) with the frame-property element in an RFC 5285 one-byte-header
// extension block: profile 0xBEDE, length 1 word, element (id << 4) | 2 followed by the 24-bit
// value, most significant byte first. With the element the header is 20 bytes.
// Pure functions with explicit bounds; any thread. Used by the sender and by the box.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

constexpr size_t kRtpFixedHeaderSize = 12;
constexpr size_t kFramePropertyBlockSize = 8;  // 0xBEDE, length 1, one 4-byte element
constexpr uint16_t kOneByteExtensionProfile = 0xBEDE;
constexpr size_t kMaxRtpPacketSize = 1472;  // 1500-byte MTU less IP and UDP headers

struct RtpHeader {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  // Filled by the parser; the writer writes the element when frame_property_id is 1..14.
  bool has_frame_property = false;
  uint32_t frame_property = 0;
  // Filled by the parser.
  uint8_t csrc_count = 0;
  bool has_extension = false;
  size_t header_length = 0;   // fixed header + CSRCs + extension block
  size_t payload_length = 0;  // without padding
  size_t padding_length = 0;
};

// Writes the 12 fixed bytes (version 2, no padding, no CSRC) and, when frame_property_id is
// 1..14, the extension block with header.frame_property. Answers the header length, or 0 when
// it does not fit in `capacity`.
size_t WriteRtpHeader(const RtpHeader& header, int frame_property_id, uint8_t* buffer,
                      size_t capacity);

// Parses a received packet. Looks for the element `frame_property_id` (0: none) in a one-byte
// extension block; other elements and other profiles are skipped. False for anything
// malformed: shorter than 12 bytes, version other than 2, CSRCs or extension past the end,
// padding longer than the payload.
bool ParseRtpHeader(const uint8_t* data, size_t length, int frame_property_id, RtpHeader* header);

// Sequence-number order with wrap-around: true when `a` is newer than `b`.
inline bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}

}  // namespace engine
