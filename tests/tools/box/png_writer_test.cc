// The PNG writer: read back with libpng, colours from the BT.601 studio-range conversion.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/box/png_writer.h"

namespace {

// Reads an 8-bit RGB PNG; false when it is not one.
bool ReadRgbPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  // Uses libpng's simplified API: begin_read fills in the size and format from the file, the
  // format is then set to RGB so the pixels are converted to 8-bit RGB, and PNG_IMAGE_SIZE sizes
  // the buffer for that format.
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 lets libpng use the packed stride of width times three bytes.
  bool ok = png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return ok;
}

TEST(PngWriterTest, WritesTheColoursOfAnOddSizedPicture) {
  // 3 x 2 picture: luma black, white, mid; chroma neutral except the right column's red.
  DecodedPicture picture;
  picture.width = 3;
  picture.height = 2;
  // I420 layout: the 3 x 2 luma plane (6 bytes), then U and V planes of 2 x 1, the odd width
  // rounded up, 10 bytes in all.
  picture.i420 = {16,  235, 126, 16, 235, 126,  // Y
                  128, 128,                     // U (2 x 1)
                  128, 240};                    // V
  std::string path = testing::TempDir() + "/png_writer_test.png";
  ASSERT_EQ(WritePicturePng(picture, path), 0);
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadRgbPng(path, &width, &height, &rgb));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  // Studio-range luma 16 and 235 map to 0 and 255. Luma 126 with V 240 gives (126 - 16) * 1.164 ≈
  // 128 plus 1.596 * 112 for red, which clips to 255, while green is 128 - 0.813 * 112 ≈ 37. Both
  // rows share one chroma row.
  const int expected[2][3][3] = {{{0, 0, 0}, {255, 255, 255}, {255, 37, 128}},
                                 {{0, 0, 0}, {255, 255, 255}, {255, 37, 128}}};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(rgb[(r * 3 + c) * 3 + k], expected[r][c][k], 2) << r << "," << c << "," << k;
      }
    }
  }
  remove(path.c_str());
}

TEST(PngWriterTest, RefusesEmptyPicturesAndUnwritablePaths) {
  DecodedPicture empty;
  EXPECT_EQ(WritePicturePng(empty, testing::TempDir() + "/empty.png"), -1);
  DecodedPicture short_buffer;
  // 4 x 4 I420 needs 16 + 4 + 4 = 24 bytes, so 10 is too short.
  short_buffer.width = 4;
  short_buffer.height = 4;
  short_buffer.i420.resize(10);
  EXPECT_EQ(WritePicturePng(short_buffer, testing::TempDir() + "/short.png"), -1);
  DecodedPicture fine;
  fine.width = 2;
  fine.height = 2;
  // 2 x 2 I420 needs exactly 6 bytes, so only the path can make this write fail.
  fine.i420.assign(6, 128);
  EXPECT_EQ(WritePicturePng(fine, "/nonexistent-dir/x.png"), -1);
}

}  // namespace
