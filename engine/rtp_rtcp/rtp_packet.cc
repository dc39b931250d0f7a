/*
 * Writes and parses RTP headers carrying an optional frame-property element in a one-byte-header
 * extension block. WriteRtpHeader emits version 2 headers without CSRCs or padding, 12 bytes or 20
 * with the element. ParseRtpHeader accepts any version 2 header: it bounds-checks the CSRC list,
 * the extension block and the padding against `length`. It hands one-byte blocks to
 * FindOneByteElement to extract the 24-bit value. Both functions are stateless.
 */
#include "engine/rtp_rtcp/rtp_packet.h"

#include "engine/rtp_rtcp/byte_io.h"

namespace engine {

size_t WriteRtpHeader(const RtpHeader& header, int frame_property_id, uint8_t* buffer,
                      size_t capacity) {
  // Id 0 marks padding and id 15 is reserved in one-byte blocks, so any id outside 1..14 means no
  // element.
  const bool with_element = frame_property_id >= 1 && frame_property_id <= 14;
  const size_t length = kRtpFixedHeaderSize + (with_element ? kFramePropertyBlockSize : 0);
  if (buffer == nullptr || capacity < length) return 0;
  // 0x80 is version 2; 0x10 sets the extension bit.
  buffer[0] = 0x80 | (with_element ? 0x10 : 0x00);
  buffer[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0x00) | (header.payload_type & 0x7F));
  WriteU16(buffer + 2, header.sequence_number);
  WriteU32(buffer + 4, header.timestamp);
  WriteU32(buffer + 8, header.ssrc);
  if (with_element) {
    WriteU16(buffer + 12, kOneByteExtensionProfile);
    WriteU16(buffer + 14, 1);                                         // one 32-bit word follows
    // For id 3 this byte is 0x32: three value bytes follow.
    buffer[16] = static_cast<uint8_t>((frame_property_id << 4) | 2);  // id, length - 1 = 2
    WriteU24(buffer + 17, header.frame_property & 0xFFFFFF);
  }
  return length;
}

namespace {

// Walks the elements of a one-byte-header block looking for `id`.
void FindOneByteElement(const uint8_t* p, size_t length, int id, RtpHeader* header) {
  size_t i = 0;
  while (i < length) {
    const uint8_t b = p[i];
    if (b == 0) {  // padding byte
      ++i;
      continue;
    }
    const int element_id = b >> 4;
    const size_t element_length = (b & 0x0F) + 1u;
    if (element_id == 15) return;  // reserved: stop processing
    // An element that runs past the block's end stops the walk, so nothing is read beyond the
    // block.
    if (i + 1 + element_length > length) return;
    // Only a 3-byte element with the wanted id counts; a later duplicate overwrites an earlier
    // one.
    if (element_id == id && element_length == 3) {
      header->has_frame_property = true;
      header->frame_property = ReadU24(p + i + 1);
    }
    i += 1 + element_length;
  }
}

}  // namespace

bool ParseRtpHeader(const uint8_t* data, size_t length, int frame_property_id, RtpHeader* header) {
  if (data == nullptr || header == nullptr || length < kRtpFixedHeaderSize) return false;
  *header = RtpHeader();
  // The version sits in the top two bits.
  if ((data[0] >> 6) != 2) return false;
  const bool padding = data[0] & 0x20;
  header->has_extension = data[0] & 0x10;
  header->csrc_count = data[0] & 0x0F;
  header->marker = data[1] & 0x80;
  header->payload_type = data[1] & 0x7F;
  header->sequence_number = ReadU16(data + 2);
  header->timestamp = ReadU32(data + 4);
  header->ssrc = ReadU32(data + 8);
  // Two CSRCs put the offset at 20. At most 15 CSRCs give 72 bytes, checked against length next.
  size_t offset = kRtpFixedHeaderSize + 4u * header->csrc_count;
  if (offset > length) return false;
  if (header->has_extension) {
    if (length - offset < 4) return false;
    const uint16_t profile = ReadU16(data + offset);
    const size_t words = ReadU16(data + offset + 2);
    // `words` is at most 65535, so words * 4 cannot overflow. It is compared with what remains
    // after the 4-byte block header.
    if (length - offset - 4 < words * 4) return false;
    if (profile == kOneByteExtensionProfile && frame_property_id >= 1 && frame_property_id <= 14) {
      FindOneByteElement(data + offset + 4, words * 4, frame_property_id, header);
    }
    // Blocks with other profiles, or with no id asked for, are skipped whole.
    offset += 4 + words * 4;
  }
  header->header_length = offset;
  size_t payload = length - offset;
  if (padding) {
    if (payload == 0) return false;
    // The last byte counts the padding including itself. With a 100-byte payload and a last byte
    // of 4, payload_length is 96; 0 or more than the payload is malformed.
    const size_t pad = data[length - 1];
    if (pad == 0 || pad > payload) return false;
    header->padding_length = pad;
    payload -= pad;
  }
  header->payload_length = payload;
  return true;
}

}  // namespace engine
