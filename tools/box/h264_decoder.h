// H264Decoder: OpenH264's decoder behind a small interface, one Annex-B access unit in, at most one
// I420 picture out. Not thread-safe: one thread owns and drives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/box/decoded_picture.h"

class ISVCDecoder;

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Whether the decoder could be created (false only when OpenH264 refuses to initialise).
  bool ok() const { return decoder_ != nullptr; }

  // Decodes one access unit. Answers 1 when `out` now holds a picture, 0 when the unit was taken
  // but produced no picture (parameter sets only), -1 on a decoding error.
  int Decode(const uint8_t* data, size_t length, DecodedPicture* out);

 private:
  ISVCDecoder* decoder_ = nullptr;
};
