// Regression cases for the places where outside or oversized input once could write or read past
// a buffer: the start-code scan of an access unit and the encoder's output buffer. Buffers are
// heap blocks of exactly the input's length, so AddressSanitizer sees a read one byte past.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/codecs/openh264_encoder_impl.h"
#include "engine/rtp_rtcp/rtp_sender_video.h"
#include "engine/video_engine/video_codec.h"

namespace engine {
namespace {

// Every byte string of up to 7 bytes over the symbols that matter to the scan (zero, the start
// code's one, a delimiter header, a slice header): the answer is an offset inside the input just
// after 00 00 01, whose NAL is no delimiter, or -1.
TEST(StartCodeScanTest, NeverReadsPastTheAccessUnit) {
  const uint8_t symbols[] = {0x00, 0x01, 0x09, 0x65};
  int found = 0;
  for (size_t length = 0; length <= 7; ++length) {
    size_t combinations = 1;
    for (size_t i = 0; i < length; ++i) combinations *= 4;
    for (size_t n = 0; n < combinations; ++n) {
      std::unique_ptr<uint8_t[]> unit(new uint8_t[length]);
      size_t code = n;
      for (size_t i = 0; i < length; ++i, code /= 4) unit[i] = symbols[code % 4];
      const int offset = RTPSenderVideo::FindFirstNalHeader(unit.get(), length);
      if (offset < 0) continue;
      ++found;
      ASSERT_GE(offset, 3);
      ASSERT_LT(static_cast<size_t>(offset), length);
      EXPECT_EQ(unit[offset - 3], 0);
      EXPECT_EQ(unit[offset - 2], 0);
      EXPECT_EQ(unit[offset - 1], 1);
      EXPECT_NE(unit[offset] & 0x1F, 9);
    }
  }
  EXPECT_GT(found, 0);
}

class Collector : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image) override {
    sizes.push_back(image.length);
    // Touch every byte handed over, so a length beyond the buffer shows under ASan.
    uint32_t sum = 0;
    for (size_t i = 0; i < image.length; ++i) sum += image.buffer[i];
    checksum += sum;
    return 0;
  }
  std::vector<size_t> sizes;
  uint32_t checksum = 0;
};

// A 1080p key picture of random noise at a high bitrate gives an access unit far above what a
// desktop picture makes (and above the encoder's first buffer); the buffer grows to hold it whole.
TEST(EncoderOutputTest, AccessUnitLargerThanTheFirstBufferArrivesWhole) {
  VideoCodec codec;
  GetVideoCodec(0, &codec);
  codec.width = 1920;
  codec.height = 1080;
  codec.startBitrate = codec.maxBitrate = 20000;
  codec.minBitrate = 1000;
  codec.maxFramerate = 18;
  codec.qpMax = 48;
  Openh264EncoderImpl encoder;
  Collector out;
  encoder.RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(encoder.InitEncode(codec, 1, 1200), 0);
  I420Frame picture;
  const int w = codec.width, h = codec.height, cw = (w + 1) / 2;
  picture.CreateEmptyFrame(w, h, w, cw, cw);
  std::mt19937 random(5);
  for (PlaneType plane : {kYPlane, kUPlane, kVPlane}) {
    uint8_t* p = picture.buffer(plane);
    for (int i = 0; i < picture.plane_size(plane); ++i) p[i] = static_cast<uint8_t>(random());
  }
  const FrameType key = kVideoFrameKey;
  ASSERT_EQ(encoder.Encode(picture, kVideoI420, &key, 1), 0);
  ASSERT_EQ(out.sizes.size(), 1u);
  EXPECT_GT(out.sizes[0], 512u * 1024u) << "the picture did not outgrow the first buffer";
}

}  // namespace
}  // namespace engine
