/*
 * Draws a deterministic I420 test picture for each index and encodes it with OpenH264 into Annex-B
 * bytes. The constructor sets up a single-layer, single-slice, fixed-bitrate real-time encoder; if
 * any step fails, encoder_ stays null and Encode answers -1. Each Encode redraws the reused
 * picture_ buffer, consumes a pending key-frame request, and concatenates the NAL bytes of every
 * layer. LumaPsnr compares the Y planes of two such pictures.
 */
#include "tests/tools/box/h264_test_source.h"

#include <wels/codec_api.h>

#include <cmath>
#include <cstring>

H264TestSource::H264TestSource(int width, int height, int fps, int bitrate_bps)
    : width_(width), height_(height), fps_(fps) {
  ISVCEncoder* encoder = nullptr;
  // If creation fails, encoder_ stays null, so ok() is false and the destructor does nothing.
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) return;
  SEncParamExt param;
  // Defaults first, so every field not set below keeps the library's value.
  encoder->GetDefaultParams(&param);
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = bitrate_bps;
  param.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = static_cast<float>(fps);
  // With skipping on, EncodeFrame could report videoFrameTypeSkip, which Encode treats as a
  // failure.
  param.bEnableFrameSkip = false;
  param.uiIntraPeriod = 0;  // IDR only at the start and when asked
  param.iSpatialLayerNum = 1;
  param.iTemporalLayerNum = 1;
  param.iMultipleThreadIdc = 1;
  param.sSpatialLayers[0].iVideoWidth = width;
  param.sSpatialLayers[0].iVideoHeight = height;
  param.sSpatialLayers[0].fFrameRate = static_cast<float>(fps);
  param.sSpatialLayers[0].iSpatialBitrate = bitrate_bps;
  param.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  param.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  // encoder_ is not yet set here, so the destructor would not release this encoder; it is
  // destroyed on this path instead.
  if (encoder->InitializeExt(&param) != 0) {
    WelsDestroySVCEncoder(encoder);
    return;
  }
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  // Assigned last, so a non-null encoder_ always means a fully initialized encoder.
  encoder_ = encoder;
}

H264TestSource::~H264TestSource() {
  if (encoder_ == nullptr) return;
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

void H264TestSource::DrawPicture(int width, int height, int index, std::vector<uint8_t>* i420) {
  // Chroma planes are half size, rounded up: 1281 x 721 gives 641 x 361.
  int cw = (width + 1) / 2;
  int ch = (height + 1) / 2;
  // For 1280 x 720: 921600 luma bytes plus 2 x 640 x 360 = 460800 chroma bytes.
  i420->resize(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* y = i420->data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  // The square moves 12 pixels right and 7 down per index, wrapping so that the 160-pixel square
  // stays inside the picture.
  int square_x = (index * 12) % (width - 160);
  int square_y = (index * 7) % (height - 160);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      int value = ((c + index * 3) * 160 / width + r * 60 / height) & 0xFF;
      // For a height of 720 the band covers rows 240..359. Its value, 64..191, depends only on the
      // row and column, never on the index.
      if (r >= height / 3 && r < height / 2) {
        // A static band of fine texture: the encoder has to spend bits on it.
        uint32_t h = static_cast<uint32_t>(r * 7919 + c * 104729);
        value = 64 + static_cast<int>((h ^ (h >> 7)) & 0x7F);
      }
      if (c >= square_x && c < square_x + 160 && r >= square_y && r < square_y + 160) {
        // A checkerboard of 20-pixel cells alternating between 235 and 85.
        value = 235 - ((c - square_x) / 20 + (r - square_y) / 20) % 2 * 150;
      }
      y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(value);
    }
  }
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      // U runs 96..159 and shifts with the index; V runs 104..151 and depends only on the row.
      u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(128 + (c + index) % 64 - 32);
      v[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(128 + r % 48 - 24);
    }
  }
}

int H264TestSource::Encode(int index, std::vector<uint8_t>* annexb, bool* key) {
  if (encoder_ == nullptr) return -1;
  DrawPicture(width_, height_, index, &picture_);
  // exchange clears the flag in the same step, so a request from another thread is honoured
  // exactly once.
  if (force_key_.exchange(false)) encoder_->ForceIntraFrame(true);
  SSourcePicture source;
  memset(&source, 0, sizeof(source));
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = width_;
  source.iPicHeight = height_;
  source.iStride[0] = width_;
  // The strides and plane offsets match DrawPicture's packed layout, with V after a U plane of
  // stride x ceil(height / 2) bytes.
  source.iStride[1] = source.iStride[2] = (width_ + 1) / 2;
  source.pData[0] = picture_.data();
  source.pData[1] = picture_.data() + static_cast<size_t>(width_) * height_;
  source.pData[2] = source.pData[1] + static_cast<size_t>(source.iStride[1]) * ((height_ + 1) / 2);
  // Milliseconds: index 30 at 30 fps gives 1000.
  source.uiTimeStamp = static_cast<long long>(index) * 1000 / fps_;
  SFrameBSInfo info;
  memset(&info, 0, sizeof(info));
  if (encoder_->EncodeFrame(&source, &info) != cmResultSuccess) return -1;
  // On this path `annexb` keeps its old contents.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    return -1;
  }
  annexb->clear();
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const SLayerBSInfo& bs = info.sLayerInfo[layer];
    size_t bytes = 0;
    // A layer's NAL units lie back to back from pBsBuf, so the sum of their lengths is the span to
    // copy.
    for (int nal = 0; nal < bs.iNalCount; ++nal)
      bytes += static_cast<size_t>(bs.pNalLengthInByte[nal]);
    annexb->insert(annexb->end(), bs.pBsBuf, bs.pBsBuf + bytes);
  }
  *key = info.eFrameType == videoFrameTypeIDR;
  return annexb->empty() ? -1 : 0;
}

// Compares only the first width x height bytes, the Y plane of packed I420. A zero error answers
// 99 instead of taking the log of infinity; an MSE of 1 gives 10 x log10(65025), about 48.1 dB.
double LumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  double sum = 0;
  size_t count = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < count; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  double mse = sum / static_cast<double>(count);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}
