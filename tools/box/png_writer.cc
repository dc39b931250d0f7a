/*
 * Converts an I420 picture to RGB one row at a time and streams the rows through libpng to a file.
 * WritePicturePng checks the buffer size and owns the FILE and the row buffer. WriteRows only
 * drives libpng, so a longjmp out of it skips no destructors.
 */
#include "tools/box/png_writer.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace {

uint8_t Clamp(int value) {
  return value < 0 ? 0 : (value > 255 ? 255 : static_cast<uint8_t>(value));
}

void ConvertRow(const DecodedPicture& picture, int row, uint8_t* rgb) {
  const uint8_t* y = picture.y() + static_cast<size_t>(row) * picture.width;
  const uint8_t* u = picture.u() + static_cast<size_t>(row / 2) * picture.chroma_width();
  const uint8_t* v = picture.v() + static_cast<size_t>(row / 2) * picture.chroma_width();
  for (int x = 0; x < picture.width; ++x) {
    // This is integer BT.601 limited range, with coefficients scaled by 256 and rounded by +128.
    // For example, Y 235 with U = V = 128 gives c = 65262 and 255 in every channel, while Y 16
    // gives 0. Each chroma sample serves a 2x2 block.
    int c = 298 * (y[x] - 16);
    int d = u[x / 2] - 128;
    int e = v[x / 2] - 128;
    rgb[3 * x] = Clamp((c + 409 * e + 128) >> 8);
    rgb[3 * x + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
    rgb[3 * x + 2] = Clamp((c + 516 * d + 128) >> 8);
  }
}

// libpng reports errors by longjmp; everything that needs cleaning up lives outside this frame.
bool WriteRows(FILE* file, const DecodedPicture& picture, std::vector<uint8_t>* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp answers nonzero when libpng longjmps back here after an error, and both structs are
  // destroyed then.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < picture.height; ++r) {
    ConvertRow(picture, r, row->data());
    png_write_row(png, row->data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int WritePicturePng(const DecodedPicture& picture, const std::string& path) {
  size_t expected = static_cast<size_t>(picture.width) * picture.height +
                    2 * static_cast<size_t>(picture.chroma_width()) * picture.chroma_height();
  if (picture.width <= 0 || picture.height <= 0 || picture.i420.size() < expected) return -1;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
  bool written = WriteRows(file, picture, &row);
  // A failing fclose can mean buffered data never reached the file, so it counts as a failed
  // write.
  if (fclose(file) != 0) written = false;
  if (!written) remove(path.c_str());
  return written ? 0 : -1;
}
