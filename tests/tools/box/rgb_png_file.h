// A PNG file (the box's --png picture) read as 8-bit RGB, for tests that compare what the box
// showed with what was sent.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct RgbFile {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  std::vector<int> at(int x, int y) const {
    const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

inline bool ReadPng(const std::string& path, RgbFile* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}
