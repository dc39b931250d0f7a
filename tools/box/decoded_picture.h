// A decoded picture in packed I420 (Y plane, then U, then V, no row padding).
#pragma once

#include <cstdint>
#include <vector>

struct DecodedPicture {
  int width = 0;
  int height = 0;
  uint32_t rtp_timestamp = 0;
  std::vector<uint8_t> i420;  // width*height + 2 * ((width+1)/2 * (height+1)/2) bytes

  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
  const uint8_t* y() const { return i420.data(); }
  const uint8_t* u() const { return i420.data() + static_cast<size_t>(width) * height; }
  const uint8_t* v() const { return u() + static_cast<size_t>(chroma_width()) * chroma_height(); }
};
