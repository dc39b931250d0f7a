// Test fixture: encodes synthetic moving-pattern pictures with OpenH264 into Annex-B access
// units, as the coding side hands them to the channel. Header-only; tests and benchmarks.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

namespace engine {
namespace testing_fixture {

// One Annex-B access unit, concatenated over all layers. It is empty when encoding failed or the
// picture was skipped.
struct EncodedPicture {
  std::vector<uint8_t> access_unit;
  bool key_frame = false;
};

class OpenH264Fixture {
 public:
  OpenH264Fixture(int width, int height, int bitrate_bps, float fps = 30.0f)
      : width_(width), height_(height), frame_(width * height * 3 / 2) {
    WelsCreateSVCEncoder(&encoder_);
    SEncParamBase param{};
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.fMaxFrameRate = fps;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = bitrate_bps;
    param.iRCMode = RC_BITRATE_MODE;
    // ok_ is false if the encoder could not be created or Initialize failed. Encode dereferences
    // encoder_ without checking, so callers test ok() first.
    ok_ = encoder_ != nullptr && encoder_->Initialize(&param) == 0;
  }
  // Uninitialize comes before WelsDestroySVCEncoder and only runs for a created encoder.
  ~OpenH264Fixture() {
    if (encoder_) {
      encoder_->Uninitialize();
      WelsDestroySVCEncoder(encoder_);
    }
  }
  bool ok() const { return ok_; }

  // The next picture of a pattern that moves by 4 pixels per picture. An empty access unit
  // when the encoder skipped the picture.
  EncodedPicture Encode(bool force_key = false) {
    // index_ advances before the timestamp is taken, so the first picture has timestamp 33 and the
    // second 66.
    Fill(index_++);
    // ForceIntraFrame is issued before EncodeFrame, so it applies to this very picture.
    if (force_key) encoder_->ForceIntraFrame(true);
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = width_;
    pic.iPicHeight = height_;
    pic.iStride[0] = width_;
    pic.iStride[1] = pic.iStride[2] = width_ / 2;
    pic.pData[0] = frame_.data();
    pic.pData[1] = frame_.data() + width_ * height_;
    // V starts a quarter of the luma size after U, matching the packed layout of frame_.
    pic.pData[2] = pic.pData[1] + width_ * height_ / 4;
    pic.uiTimeStamp = index_ * 33;
    SFrameBSInfo info{};
    EncodedPicture out;
    if (encoder_->EncodeFrame(&pic, &info) != 0 || info.eFrameType == videoFrameTypeSkip)
      return out;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t size = 0;
      // The NALs of a layer lie back to back in pBsBuf, already with start codes, so summing their
      // lengths gives the bytes to copy.
      for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
      out.access_unit.insert(out.access_unit.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    out.key_frame = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI;
    return out;
  }

 private:
  void Fill(int t) {
    uint8_t* y = frame_.data();
    for (int r = 0; r < height_; ++r) {
      for (int c = 0; c < width_; ++c) {
        // 16-pixel checker squares shift 4 pixels right per picture. The texture term adds 0 to
        // 15, so at most 200 + 15 = 215, which fits in uint8_t.
        y[r * width_ + c] = static_cast<uint8_t>(((c + 4 * t) / 16 + r / 16) % 2 ? 200 : 40) +
                            static_cast<uint8_t>((r * 3 + c) & 15);
      }
    }
    for (size_t i = width_ * height_; i < frame_.size(); ++i) {
      // Chroma stays in 128 to 159 and changes with t, so the colour planes also differ between
      // pictures.
      frame_[i] = static_cast<uint8_t>(128 + ((i + t) & 31));
    }
  }

  ISVCEncoder* encoder_ = nullptr;
  bool ok_ = false;
  int width_, height_;
  int index_ = 0;
  std::vector<uint8_t> frame_;
};

}  // namespace testing_fixture
}  // namespace engine
