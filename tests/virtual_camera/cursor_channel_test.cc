// The cursor side channel: the 28-byte header byte by byte, the first datagram of a stream is an
// image message whose payload inflates to the RGBA image, positions only when they change, a
// shape change without movement sends the image with the old position, oversized and
// incompressible cursors are refused without disturbing the boxes, every box in order.
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/video_engine/transport.h"
#include "virtual_camera/cursor_channel.h"

#include <cstring>
#include <random>
#include <vector>

namespace {

struct RecordingTransport : engine::Transport {
  explicit RecordingTransport(std::vector<std::pair<int, std::vector<uint8_t>>>* log, int box)
      : log(log), box(box) {}
  int SendPacket(int, const void* data, size_t length) override {
    auto* bytes = static_cast<const uint8_t*>(data);
    log->push_back({box, std::vector<uint8_t>(bytes, bytes + length)});
    return static_cast<int>(length);
  }
  int SendRTCPPacket(int, const void*, size_t) override { return -1; }
  std::vector<std::pair<int, std::vector<uint8_t>>>* log;
  int box;
};

std::unique_ptr<MouseCursor> Cursor(int w, int h, uint8_t variant) {
  auto cursor = std::make_unique<MouseCursor>();
  cursor->width = w;
  cursor->height = h;
  for (int i = 0; i < w * h; ++i) {
    // B, G, R, A with distinct values so the swap shows.
    cursor->pixels.insert(cursor->pixels.end(),
                          {static_cast<uint8_t>(variant + 1), static_cast<uint8_t>(variant + 2),
                           static_cast<uint8_t>(variant + 3), 200});
  }
  return cursor;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& datagram) {
  std::vector<uint8_t> out(65536);
  uLongf length = out.size();
  if (uncompress(out.data(), &length, datagram.data() + CursorHeader::kSize,
                 datagram.size() - CursorHeader::kSize) != Z_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

class CursorChannelTest : public ::testing::Test {
 protected:
  CursorChannelTest() : box0_(&log_, 0), box1_(&log_, 1) {
    engine::Transport* transports[2] = {&box0_, &box1_};
    channel_.SetStream(transports, nullptr);
  }
  void Move(int x, int y) {
    channel_.OnMouseCursorPosition(MouseCursorMonitor::INSIDE, DesktopVector{x, y});
  }
  CursorHeader HeaderOf(size_t i) {
    CursorHeader header;
    EXPECT_TRUE(CursorHeader::Read(log_[i].second.data(), log_[i].second.size(), &header));
    return header;
  }

  std::vector<std::pair<int, std::vector<uint8_t>>> log_;
  RecordingTransport box0_, box1_;
  CursorChannel channel_;
};

TEST(CursorHeaderBytes, LittleEndianFieldsWithZeroPadding) {
  CursorHeader header;
  header.changed = 1;
  header.x = -2;
  header.y = 0x01020304;
  header.cursor_width = 32;
  header.cursor_height = 48;
  header.screen_width = 1920;
  header.screen_height = 1080;
  uint8_t bytes[CursorHeader::kSize];
  std::memset(bytes, 0xee, sizeof(bytes));
  header.Write(bytes);
  const uint8_t want[CursorHeader::kSize] = {
      0x01, 0x00, 0x00, 0x00,  // changed, padding
      0xfe, 0xff, 0xff, 0xff,  // x = -2
      0x04, 0x03, 0x02, 0x01,  // y
      0x20, 0x00, 0x00, 0x00,  // cursor_width 32
      0x30, 0x00, 0x00, 0x00,  // cursor_height 48
      0x80, 0x07, 0x00, 0x00,  // screen_width 1920
      0x38, 0x04, 0x00, 0x00,  // screen_height 1080
  };
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 28), std::vector<uint8_t>(want, want + 28));
  CursorHeader back;
  ASSERT_TRUE(CursorHeader::Read(bytes, sizeof(bytes), &back));
  EXPECT_EQ(back.x, -2);
  EXPECT_EQ(back.y, 0x01020304);
  EXPECT_FALSE(CursorHeader::Read(bytes, 27, &back));
}

TEST(Bgra2Rgba, SwapsBlueAndRedAndRefusesNullBuffers) {
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8] = {};
  EXPECT_EQ(bgra2rgba(dst, src, 2, 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(bgra2rgba(nullptr, src, 2, 1), -1);
  EXPECT_EQ(bgra2rgba(dst, nullptr, 2, 1), -1);
}

TEST_F(CursorChannelTest, ImageFirstThenPositionsOnlyWhileMoving) {
  channel_.OnMouseCursor(Cursor(32, 32, 10));
  Move(100, 200);
  ASSERT_EQ(log_.size(), 2u);  // one image message per box, box 0 first
  EXPECT_EQ(log_[0].first, 0);
  EXPECT_EQ(log_[1].first, 1);
  EXPECT_EQ(log_[0].second, log_[1].second);
  CursorHeader header = HeaderOf(0);
  EXPECT_EQ(header.changed, 1);
  EXPECT_EQ(header.x, 100);
  EXPECT_EQ(header.y, 200);
  EXPECT_EQ(header.cursor_width, 32);
  EXPECT_EQ(header.cursor_height, 32);
  EXPECT_LE(log_[0].second.size(), 9244u);
  std::vector<uint8_t> image = Inflate(log_[0].second);
  ASSERT_EQ(image.size(), 4096u);
  EXPECT_EQ((std::vector<uint8_t>(image.begin(), image.begin() + 4)),
            (std::vector<uint8_t>{13, 12, 11, 200}));  // R, G, B, A

  // At rest: nothing.
  Move(100, 200);
  Move(100, 200);
  EXPECT_EQ(log_.size(), 2u);
  // Moving: one 28-byte position message per poll, per box.
  Move(-5, 201);
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_[2].second.size(), 28u);
  header = HeaderOf(2);
  EXPECT_EQ(header.changed, 0);
  EXPECT_EQ(header.x, -5);
  EXPECT_EQ(header.cursor_width, 32);

  // A new shape without movement: one image message with the unchanged position.
  channel_.OnMouseCursor(Cursor(16, 24, 50));
  Move(-5, 201);
  ASSERT_EQ(log_.size(), 6u);
  header = HeaderOf(4);
  EXPECT_EQ(header.changed, 1);
  EXPECT_EQ(header.x, -5);
  EXPECT_EQ(header.cursor_width, 16);
  EXPECT_EQ(header.cursor_height, 24);
  EXPECT_EQ(Inflate(log_[4].second).size(), 16u * 24u * 4u);
}

TEST_F(CursorChannelTest, OversizedCursorIsRefusedAndPositionsKeepThePreviousSize) {
  channel_.OnMouseCursor(Cursor(32, 32, 0));
  Move(1, 1);
  log_.clear();
  channel_.OnMouseCursor(Cursor(64, 64, 0));  // 16384 bytes
  auto huge = std::make_unique<MouseCursor>();
  huge->width = 65536;  // width * height * 4 wraps to 0 in 32 bits
  huge->height = 16384;
  channel_.OnMouseCursor(std::move(huge));
  EXPECT_EQ(channel_.image_size(), 4096);
  Move(2, 2);
  ASSERT_EQ(log_.size(), 2u);
  CursorHeader header = HeaderOf(0);
  EXPECT_EQ(header.changed, 0);
  EXPECT_EQ(header.cursor_width, 32);
  EXPECT_EQ(header.cursor_height, 32);
  // 48 x 48 is the largest accepted.
  channel_.OnMouseCursor(Cursor(48, 48, 0));
  EXPECT_EQ(channel_.image_size(), 9216);
}

TEST_F(CursorChannelTest, IncompressibleImageIsRetriedUntilAShapeCompresses) {
  auto noise = std::make_unique<MouseCursor>();
  noise->width = noise->height = 48;
  std::mt19937 random(7);
  for (int i = 0; i < 48 * 48 * 4; ++i) noise->pixels.push_back(static_cast<uint8_t>(random()));
  channel_.OnMouseCursor(std::move(noise));
  Move(3, 3);
  Move(3, 3);  // changed stays set: each poll tries again
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(channel_.header().changed, 1);
  channel_.OnMouseCursor(Cursor(32, 32, 0));
  Move(3, 3);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(HeaderOf(0).changed, 1);
  EXPECT_EQ(Inflate(log_[0].second).size(), 4096u);
}

}  // namespace
