/*
 * Checks one cursor datagram against the header layout and the size limits, then inflates its zlib
 * image into the caller's buffer. It returns the first rule the datagram breaks as a
 * CursorParseResult, and CursorParseResultName turns that result into the text used in event
 * lines.
 */
#include "tools/box/display/cursor_datagram.h"

#include <zlib.h>

namespace {

// Read as little-endian whatever the host's byte order. Bytes FE FF FF FF give 0xFFFFFFFE, which
// the cast turns into -2, so negative hotspot positions survive.
int32_t ReadI32(const uint8_t* p) {
  uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(bits);
}

}  // namespace

const char* CursorParseResultName(CursorParseResult result) {
  switch (result) {
    case CursorParseResult::kOk:
      return "ok";
    case CursorParseResult::kTruncated:
      return "truncated";
    case CursorParseResult::kOversized:
      return "oversized";
    case CursorParseResult::kBadFlag:
      return "bad flag";
    case CursorParseResult::kBadSize:
      return "bad size";
    case CursorParseResult::kNoImage:
      return "no image";
    case CursorParseResult::kBadImage:
      return "bad image";
  }
  return "unknown";
}

// The checks run in order and the first failure returns. `out` may already hold this datagram's
// position and sizes when a later check fails.
CursorParseResult ParseCursorDatagram(const uint8_t* data, size_t length, CursorDatagram* out) {
  if (data == nullptr || length < CursorDatagram::kHeaderSize) return CursorParseResult::kTruncated;
  if (length > CursorDatagram::kMaxSize) return CursorParseResult::kOversized;
  if (data[0] > 1) return CursorParseResult::kBadFlag;
  CursorDatagram& d = *out;
  d.has_image = data[0] == 1;
  d.x = ReadI32(data + 4);
  d.y = ReadI32(data + 8);
  d.cursor_width = ReadI32(data + 12);
  d.cursor_height = ReadI32(data + 16);
  d.screen_width = ReadI32(data + 20);
  d.screen_height = ReadI32(data + 24);
  if (d.cursor_width < 0 || d.cursor_height < 0 || d.screen_width < 0 || d.screen_height < 0) {
    return CursorParseResult::kBadSize;
  }
  // In 64 bits: two sizes near 2^31 must not wrap into a small product.
  const uint64_t image_bytes =
      static_cast<uint64_t>(d.cursor_width) * static_cast<uint64_t>(d.cursor_height) * 4;
  // A 48 x 48 cursor needs 9216 bytes and passes; 49 x 48 needs 9408 and is refused. A
  // position-only datagram is checked here too, so its sizes keep the same bounds.
  if (image_bytes > CursorDatagram::kMaxImageBytes) return CursorParseResult::kBadSize;
  if (!d.has_image) {
    if (length != CursorDatagram::kHeaderSize) return CursorParseResult::kOversized;
    return CursorParseResult::kOk;
  }
  if (image_bytes == 0) return CursorParseResult::kBadSize;
  if (length == CursorDatagram::kHeaderSize) return CursorParseResult::kNoImage;
  // One byte of room beyond the image tells an over-long stream from an exact one.
  d.rgba.resize(static_cast<size_t>(image_bytes) + 1);
  uLongf inflated = static_cast<uLongf>(d.rgba.size());
  const uLong stream_length = static_cast<uLong>(length - CursorDatagram::kHeaderSize);
  uLong consumed = stream_length;
  // `consumed` goes in as the stream's length and comes back as the number of bytes zlib read.
  // Bytes left after the stream therefore show as consumed < stream_length.
  int status = uncompress2(d.rgba.data(), &inflated, data + CursorDatagram::kHeaderSize, &consumed);
  // Bytes after the end of the stream make the datagram as suspect as a short stream.
  if (status != Z_OK || inflated != image_bytes || consumed != stream_length) {
    d.rgba.clear();
    return CursorParseResult::kBadImage;
  }
  d.rgba.resize(static_cast<size_t>(image_bytes));
  return CursorParseResult::kOk;
}
