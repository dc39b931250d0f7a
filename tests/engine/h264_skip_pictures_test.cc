// Unchanged pictures sent as made pictures instead of through OpenH264: a box's decoder (OpenH264
// without concealment, as the stand-in box runs it) shows the previous picture again exactly,
// and the encoder's later pictures, renumbered around the made ones, still decode into what was
// encoded, across a key-frame request as well.
#include "engine/codecs/openh264_encoder_impl.h"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/engine/codec_profiles.h"
#include "tests/engine/synthetic_desktop.h"

namespace engine {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

VideoCodec StreamCodec() {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.plName, "OPENH264");
  // The sender's 1080p rates on a smaller picture, so each test encodes quickly.
  codec = Profile1080p(codec);
  codec.width = kWidth;
  codec.height = kHeight;
  return codec;
}

// OpenH264's decoder as the box runs it: no concealment, one access unit in, the luma out.
class BoxDecoder {
 public:
  BoxDecoder() {
    WelsCreateDecoder(&decoder_);
    SDecodingParam param;
    std::memset(&param, 0, sizeof(param));
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    ok_ = decoder_ != nullptr && decoder_->Initialize(&param) == 0;
  }
  ~BoxDecoder() {
    if (!decoder_) return;
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
  bool ok() const { return ok_; }
  // True with the picture's luma in `luma`.
  bool Decode(const std::vector<uint8_t>& au, std::vector<uint8_t>* luma) {
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof(info));
    if (decoder_->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &info) !=
            dsErrorFree ||
        info.iBufferStatus != 1) {
      return false;
    }
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    if (b.iWidth != kWidth || b.iHeight != kHeight) return false;
    luma->resize(static_cast<size_t>(kWidth) * kHeight);
    for (int row = 0; row < kHeight; ++row)
      std::memcpy(luma->data() + row * kWidth, planes[0] + row * b.iStride[0], kWidth);
    return true;
  }

 private:
  ISVCDecoder* decoder_ = nullptr;
  bool ok_ = false;
};

double LumaPsnr(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  const size_t n = static_cast<size_t>(kWidth) * kHeight;
  for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

struct Sent {
  std::vector<uint8_t> bytes;
  FrameType type;
};
struct Collector : EncodedImageCallback {
  int32_t Encoded(const EncodedImage& image) override {
    sent.push_back({std::vector<uint8_t>(image.buffer, image.buffer + image.length),
                    image.frame_type});
    return 0;
  }
  std::vector<Sent> sent;
};

class H264SkipPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(decoder_.ok());
    encoder_.RegisterEncodeCompleteCallback(&out_);
    ASSERT_EQ(encoder_.InitEncode(StreamCodec(), 1, 1200), 0);
  }

  // Hands picture `scene` of the synthetic desktop to the encoder as content `id` and checks
  // what comes out: a made picture decodes into the previous picture exactly, an encoded one
  // into something close to its source. Answers whether a made picture went out.
  bool Feed(int scene, uint64_t id, FrameType type = kVideoFrameDelta) {
    const std::vector<uint8_t>& packed = desktop_.Draw(scene);
    I420Frame frame;
    const int cw = (kWidth + 1) / 2;
    frame.CreateFrame(packed.data(), packed.data() + kWidth * kHeight,
                      packed.data() + kWidth * kHeight + cw * ((kHeight + 1) / 2), kWidth, kHeight,
                      kWidth, cw, cw);
    frame.set_content_id(id);
    ++tick_;
    frame.set_render_time_ms(tick_ * 56);
    frame.set_timestamp(static_cast<uint32_t>(tick_ * 56 * 90));
    const uint64_t made_before = encoder_.pictures_made();
    const size_t sent_before = out_.sent.size();
    EXPECT_EQ(encoder_.Encode(frame, kVideoI420, &type, 1), 0);
    const bool made = encoder_.pictures_made() > made_before;
    if (out_.sent.size() == sent_before) {
      EXPECT_FALSE(made);
      return false;  // the rate control skipped it
    }
    EXPECT_EQ(out_.sent.size(), sent_before + 1);
    std::vector<uint8_t> luma;
    EXPECT_TRUE(decoder_.Decode(out_.sent.back().bytes, &luma)) << "picture " << tick_;
    if (made) {
      EXPECT_LT(out_.sent.back().bytes.size(), 64u);
      EXPECT_EQ(out_.sent.back().type, kVideoFrameDelta);
      EXPECT_TRUE(luma == shown_) << "a made picture shows the previous one, picture " << tick_;
    } else if (luma.size() == shown_.size() || shown_.empty()) {
      EXPECT_GT(LumaPsnr(luma.data(), packed.data()), 30.0) << "picture " << tick_;
    }
    shown_ = luma;
    return made;
  }

  Openh264EncoderImpl encoder_;
  Collector out_;
  BoxDecoder decoder_;
  SyntheticDesktop desktop_{kWidth, kHeight};
  std::vector<uint8_t> shown_;
  int tick_ = 0;
};

TEST_F(H264SkipPicturesTest, UnchangedPicturesGoOutMadeAndTheStreamStaysWhole) {
  // The key frame is far over a picture's share of the bitrate: its repeats go to OpenH264,
  // which improves the picture, until one comes out small; then they are made.
  EXPECT_FALSE(Feed(0, 1));
  EXPECT_FALSE(Feed(0, 1));
  int made = 0;
  for (int i = 0; i < 30 && made < 3; ++i) made += Feed(0, 1);
  ASSERT_EQ(made, 3) << "repeats of a settled picture are made";

  // Changed pictures go to OpenH264 and decode against the made pictures as their reference.
  for (int scene = 1; scene <= 6; ++scene) {
    EXPECT_FALSE(Feed(scene, 10 + scene));
    for (int i = 0; i < 3; ++i) Feed(scene, 10 + scene);
  }
  // A key-frame request is never answered by a made picture; numbering starts again after it.
  EXPECT_FALSE(Feed(6, 16, kVideoFrameKey));
  EXPECT_EQ(out_.sent.back().type, kVideoFrameKey);
  int made_after_key = 0;
  for (int i = 0; i < 30 && made_after_key < 2; ++i) made_after_key += Feed(6, 16);
  EXPECT_EQ(made_after_key, 2);
  for (int scene = 7; scene <= 9; ++scene) {
    EXPECT_FALSE(Feed(scene, 10 + scene));
    Feed(scene, 10 + scene);
  }
  // A picture without a content id is never taken for a repeat.
  EXPECT_FALSE(Feed(9, 0));
  EXPECT_FALSE(Feed(9, 0));
}

}  // namespace
}  // namespace engine
