// The picture the box shows: where the cursor lands and how it is blended.
#include "tools/box/display/screen_composer.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ScreenComposerTest, MapsTheScreenAsThePcBroughtItToTheStream) {
  struct Case {
    int sw, sh, pw, ph;
    double scale_x, scale_y, offset_x, offset_y;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, 1, 1, 0, 0},
      {1920, 1080, 1280, 720, 2.0 / 3, 2.0 / 3, 0, 0},
      // 16:10 to 16:9 is stretched (aspects within 0.3).
      {1920, 1200, 1920, 1080, 1, 0.9, 0, 0},
      // 5:4 to 16:9 is padded with bars left and right.
      {1280, 1024, 1920, 1080, 1080.0 / 1024, 1080.0 / 1024, (1920 - 1280 * 1080.0 / 1024) / 2, 0},
      // A portrait screen: bars left and right too.
      {1080, 1920, 1920, 1080, 0.5625, 0.5625, (1920 - 1080 * 0.5625) / 2, 0},
      // A very wide screen: bars above and below.
      {3840, 1080, 1920, 1080, 0.5, 0.5, 0, 270},
      // Screen size not known yet.
      {0, 0, 1280, 720, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    ScreenMapping m = MapScreenToPicture(c.sw, c.sh, c.pw, c.ph);
    EXPECT_NEAR(m.scale_x, c.scale_x, 1e-9);
    EXPECT_NEAR(m.scale_y, c.scale_y, 1e-9);
    EXPECT_NEAR(m.offset_x, c.offset_x, 1e-9);
    EXPECT_NEAR(m.offset_y, c.offset_y, 1e-9);
  }
}

RgbaImage Grey(int width, int height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height * 4, 100);
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

// A 2 x 2 cursor: opaque red, half-transparent white (premultiplied), transparent, opaque blue.
CursorState Cursor(int x, int y, int screen_width, int screen_height) {
  CursorState cursor;
  cursor.have_image = cursor.have_position = true;
  cursor.x = x;
  cursor.y = y;
  cursor.screen_width = screen_width;
  cursor.screen_height = screen_height;
  cursor.image_width = cursor.image_height = 2;
  cursor.rgba = {255, 0, 0, 255, 128, 128, 128, 128, 0, 0, 0, 0, 0, 0, 255, 255};
  return cursor;
}

std::vector<int> Pixel(const RgbaImage& image, int x, int y) {
  const uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2]};
}

TEST(ScreenComposerTest, BlendsThePremultipliedCursorAtItsPlace) {
  RgbaImage image = Grey(8, 8);
  DrawCursor(Cursor(3, 4, 8, 8), &image);
  EXPECT_EQ(Pixel(image, 3, 4), (std::vector<int>{255, 0, 0}));
  // 128 + 100 * 127 / 255
  EXPECT_EQ(Pixel(image, 4, 4), (std::vector<int>{178, 178, 178}));
  EXPECT_EQ(Pixel(image, 3, 5), (std::vector<int>{100, 100, 100}));
  EXPECT_EQ(Pixel(image, 4, 5), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(Pixel(image, 2, 4), (std::vector<int>{100, 100, 100}));
  EXPECT_EQ(Pixel(image, 5, 6), (std::vector<int>{100, 100, 100}));
}

TEST(ScreenComposerTest, ScalesTheCursorWithTheScreenAndCutsItAtTheEdges) {
  // The screen is half the picture's size: the cursor lands at twice its position, twice as big.
  RgbaImage image = Grey(8, 8);
  DrawCursor(Cursor(1, 1, 4, 4), &image);
  for (int y = 2; y < 4; ++y) {
    for (int x = 2; x < 4; ++x) EXPECT_EQ(Pixel(image, x, y), (std::vector<int>{255, 0, 0}));
  }
  EXPECT_EQ(Pixel(image, 5, 5), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(Pixel(image, 6, 6), (std::vector<int>{100, 100, 100}));

  // Partly off the picture on the left and at the bottom.
  RgbaImage edge = Grey(8, 8);
  DrawCursor(Cursor(-1, 7, 8, 8), &edge);
  EXPECT_EQ(Pixel(edge, 0, 7), (std::vector<int>{178, 178, 178}));

  // Far off it, as positions on another monitor come: nothing is drawn.
  for (int x : {INT_MIN, -3, 8, INT_MAX}) {
    RgbaImage off = Grey(8, 8);
    DrawCursor(Cursor(x, x, 8, 8), &off);
    EXPECT_EQ(off.pixels, Grey(8, 8).pixels) << x;
  }
}

TEST(ScreenComposerTest, ConvertsThePictureToRgb) {
  DecodedPicture picture;
  picture.width = 4;
  picture.height = 2;
  // Y 235 (white) left, 16 (black) right; neutral chroma.
  picture.i420 = {235, 235, 16, 16, 235, 235, 16, 16, 128, 128, 128, 128};
  RgbaImage image;
  ASSERT_TRUE(PictureToRgba(picture, &image));
  EXPECT_EQ(Pixel(image, 0, 1), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(Pixel(image, 3, 0), (std::vector<int>{0, 0, 0}));
  picture.i420.pop_back();
  EXPECT_FALSE(PictureToRgba(picture, &image));
}

}  // namespace
