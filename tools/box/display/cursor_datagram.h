// The cursor datagrams the PC sends to the box's UDP port 37519, read with explicit bounds.
//
// Every datagram starts with a 28-byte header (32-bit little-endian integers):
//   0 changed (1: a zlib stream of the cursor image follows; 0: position only), 1-3 padding,
//   4 x, 8 y (hotspot, signed, from the primary monitor's top-left), 12 cursor_width,
//   16 cursor_height, 20 screen_width, 24 screen_height.
// An image is cursor_width x cursor_height RGBA pixels, premultiplied alpha, rows top-down,
// at most 9216 bytes; so a datagram has at most 28 + 9216 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CursorDatagram {
  static constexpr size_t kHeaderSize = 28;
  static constexpr size_t kMaxImageBytes = 9216;
  static constexpr size_t kMaxSize = kHeaderSize + kMaxImageBytes;

  bool has_image = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cursor_width = 0;
  int32_t cursor_height = 0;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  std::vector<uint8_t> rgba;  // the inflated image when has_image
};

enum class CursorParseResult {
  kOk,
  kTruncated,     // shorter than the header
  kOversized,     // longer than any datagram the PC sends
  kBadFlag,       // changed is neither 0 nor 1
  kBadSize,       // negative sizes, or an image above the limit or without pixels
  kNoImage,       // changed is 1 but nothing follows the header
  kBadImage,      // the zlib stream does not inflate to exactly the announced image
};

const char* CursorParseResultName(CursorParseResult result);

// Reads one datagram into `out` (whose image buffer is reused).
CursorParseResult ParseCursorDatagram(const uint8_t* data, size_t length, CursorDatagram* out);
