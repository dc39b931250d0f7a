/*
 * Wraps an OpenH264 decoder. The constructor creates and initialises it with error concealment
 * off; on any failure it leaves decoder_ null, so ok() is false and Decode refuses every call.
 * Decode feeds one access unit through DecodeFrameNoDelay and copies a ready picture into a
 * tightly packed I420 buffer. The destructor uninitialises only a decoder that was fully set up.
 */
#include "tools/box/h264_decoder.h"

#include <wels/codec_api.h>

#include <cstring>

H264Decoder::H264Decoder() {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return;
  SDecodingParam param;
  memset(&param, 0, sizeof(param));
  // Concealment would hide a broken reference chain; the box rather reports the error and asks
  // for a key frame.
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder->Initialize(&param) != 0) {
    WelsDestroyDecoder(decoder);
    return;
  }
  decoder_ = decoder;
}

H264Decoder::~H264Decoder() {
  if (decoder_ == nullptr) return;
  decoder_->Uninitialize();
  WelsDestroyDecoder(decoder_);
}

namespace {

void CopyPlane(const uint8_t* src, int stride, int width, int height, uint8_t* dst) {
  for (int row = 0; row < height; ++row) {
    memcpy(dst + static_cast<size_t>(row) * width, src + static_cast<size_t>(row) * stride, width);
  }
}

}  // namespace

int H264Decoder::Decode(const uint8_t* data, size_t length, DecodedPicture* out) {
  // The 1 GiB cap keeps the cast of the length to int for DecodeFrameNoDelay from overflowing.
  if (decoder_ == nullptr || data == nullptr || length == 0 || length > (1u << 30)) return -1;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  memset(&info, 0, sizeof(info));
  DECODING_STATE state =
      decoder_->DecodeFrameNoDelay(data, static_cast<int>(length), planes, &info);
  if (state != dsErrorFree) return -1;
  // A status of 1 means a picture is ready; any other value, as after parameter sets alone, leaves
  // nothing to copy.
  if (info.iBufferStatus != 1) return 0;
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  int width = buffer.iWidth;
  int height = buffer.iHeight;
  if (width <= 0 || height <= 0 || planes[0] == nullptr) return -1;
  out->width = width;
  out->height = height;
  // The layout is Y, then U, then V, with no padding between rows; `out` is resized, so its
  // storage is reused across calls.
  out->i420.resize(static_cast<size_t>(width) * height +
                   2 * static_cast<size_t>(out->chroma_width()) * out->chroma_height());
  uint8_t* y = out->i420.data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(out->chroma_width()) * out->chroma_height();
  // CopyPlane drops each row's stride padding; OpenH264 gives a single chroma stride, so V uses
  // iStride[1] like U.
  CopyPlane(planes[0], buffer.iStride[0], width, height, y);
  CopyPlane(planes[1], buffer.iStride[1], out->chroma_width(), out->chroma_height(), u);
  CopyPlane(planes[2], buffer.iStride[1], out->chroma_width(), out->chroma_height(), v);
  return 1;
}
