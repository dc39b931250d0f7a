// Cursor datagrams as the box reads them: every malformed kind is refused, good ones are read
// field by field.
#include "tools/box/display/cursor_datagram.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Writes `value` little-endian into bytes at..at+3, low byte first, so -2 becomes FE FF FF FF;
// `out` must already hold at least at+4 bytes.
void PutI32(std::vector<uint8_t>* out, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// Builds the 28-byte fixed part: the flag in byte 0, bytes 1..3 left zero, then six little-endian
// int32s at offsets 4, 8, 12, 16, 20 and 24 for x, y, cursor width and height, and screen width
// and height.
std::vector<uint8_t> Header(uint8_t changed, int32_t x, int32_t y, int32_t cw, int32_t ch,
                            int32_t sw = 1920, int32_t sh = 1080) {
  std::vector<uint8_t> d(28, 0);
  d[0] = changed;
  PutI32(&d, 4, x);
  PutI32(&d, 8, y);
  PutI32(&d, 12, cw);
  PutI32(&d, 16, ch);
  PutI32(&d, 20, sw);
  PutI32(&d, 24, sh);
  return d;
}

// Compresses `bytes` copies of `fill` with zlib; compressBound gives the worst-case room, compress
// shrinks `length` to the real size, and the resize trims the rest.
std::vector<uint8_t> Compressed(size_t bytes, uint8_t fill = 0x80) {
  std::vector<uint8_t> image(bytes, fill);
  uLongf length = compressBound(static_cast<uLong>(bytes));
  std::vector<uint8_t> out(length);
  compress(out.data(), &length, image.data(), static_cast<uLong>(bytes));
  out.resize(length);
  return out;
}

// Appends the compressed image after a header with flag 1. `image_bytes` is independent of w and
// h, so callers can build mismatched sizes; the tests treat 4 bytes per pixel as the match (32 x
// 32 is 4096).
std::vector<uint8_t> Image(int32_t w, int32_t h, size_t image_bytes, int32_t x = 10,
                           int32_t y = 20) {
  std::vector<uint8_t> d = Header(1, x, y, w, h);
  std::vector<uint8_t> z = Compressed(image_bytes);
  d.insert(d.end(), z.begin(), z.end());
  return d;
}

TEST(CursorDatagramTest, ReadsThePositionMessageOfTheWireDescription) {
  // A position message for (-2, 300) with a 32 x 32 cursor on a 1920 x 1080 monitor.
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,
                                      0x2C, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                                      0x20, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00,
                                      0x38, 0x04, 0x00, 0x00};
  CursorDatagram d;
  ASSERT_EQ(ParseCursorDatagram(bytes.data(), bytes.size(), &d), CursorParseResult::kOk);
  EXPECT_FALSE(d.has_image);
  EXPECT_EQ(d.x, -2);
  EXPECT_EQ(d.y, 300);
  EXPECT_EQ(d.cursor_width, 32);
  EXPECT_EQ(d.cursor_height, 32);
  EXPECT_EQ(d.screen_width, 1920);
  EXPECT_EQ(d.screen_height, 1080);
}

TEST(CursorDatagramTest, ReadsAnImageMessage) {
  std::vector<uint8_t> bytes = Image(32, 32, 4096);
  CursorDatagram d;
  ASSERT_EQ(ParseCursorDatagram(bytes.data(), bytes.size(), &d), CursorParseResult::kOk);
  EXPECT_TRUE(d.has_image);
  EXPECT_EQ(d.x, 10);
  EXPECT_EQ(d.y, 20);
  // Checking both the first and the last byte against the 0x80 fill shows the whole stream was
  // inflated, not just its start.
  ASSERT_EQ(d.rgba.size(), 4096u);
  EXPECT_EQ(d.rgba.front(), 0x80);
  EXPECT_EQ(d.rgba.back(), 0x80);
  // The largest image there is: 48 x 48.
  bytes = Image(48, 48, 9216);
  ASSERT_EQ(ParseCursorDatagram(bytes.data(), bytes.size(), &d), CursorParseResult::kOk);
  EXPECT_EQ(d.rgba.size(), 9216u);
}

TEST(CursorDatagramTest, RefusesMalformedDatagrams) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    CursorParseResult result;
  };
  // `corrupt` flips byte 40, which lies 12 bytes into the zlib stream after the 28-byte header.
  // `cut` loses the stream's last 3 bytes. `huge` is padded to one byte past kMaxSize. A flag-0
  // message must be exactly the 28-byte header, so one extra byte is refused.
  std::vector<uint8_t> trailing = Image(32, 32, 4096);
  trailing.push_back(0);
  std::vector<uint8_t> corrupt = Image(32, 32, 4096);
  corrupt[40] ^= 0xFF;
  std::vector<uint8_t> cut = Image(32, 32, 4096);
  cut.resize(cut.size() - 3);
  std::vector<uint8_t> huge = Image(48, 48, 9216);
  huge.resize(CursorDatagram::kMaxSize + 1, 0);
  std::vector<uint8_t> position_with_more = Header(0, 1, 1, 32, 32);
  position_with_more.push_back(0);
  // 65536 x 65536 is 2^32, which is 0 in 32-bit arithmetic, so a wrapped product would pass a size
  // check it should fail. A zero width gives no pixels even with 16 bytes of image data.
  const Case cases[] = {
      {"empty", {}, CursorParseResult::kTruncated},
      {"27 bytes", std::vector<uint8_t>(27, 0), CursorParseResult::kTruncated},
      {"longer than any datagram", huge, CursorParseResult::kOversized},
      {"position with bytes after it", position_with_more, CursorParseResult::kOversized},
      {"flag 2", Header(2, 0, 0, 32, 32), CursorParseResult::kBadFlag},
      {"negative width", Header(0, 0, 0, -32, 32), CursorParseResult::kBadSize},
      {"negative screen", Header(0, 0, 0, 32, 32, 1920, -1), CursorParseResult::kBadSize},
      {"64 x 64 image", Image(64, 64, 16384), CursorParseResult::kBadSize},
      {"sizes whose product wraps in 32 bits", Image(65536, 65536, 16),
       CursorParseResult::kBadSize},
      {"image of no pixels", Image(0, 32, 16), CursorParseResult::kBadSize},
      {"image flag without image", Header(1, 0, 0, 32, 32), CursorParseResult::kNoImage},
      {"image one byte short", Image(32, 32, 4095), CursorParseResult::kBadImage},
      {"image one byte long", Image(32, 32, 4097), CursorParseResult::kBadImage},
      {"bytes after the stream", trailing, CursorParseResult::kBadImage},
      {"corrupt stream", corrupt, CursorParseResult::kBadImage},
      {"cut stream", cut, CursorParseResult::kBadImage},
  };
  for (const Case& c : cases) {
    // A fresh datagram per case keeps one case's fields out of the next; the name is streamed into
    // the failure message.
    CursorDatagram d;
    EXPECT_EQ(ParseCursorDatagram(c.bytes.data(), c.bytes.size(), &d), c.result) << c.name;
  }
}

}  // namespace
