// Cursor composition: placement at the hotspot, clipping at every edge, the premultiplied blend,
// and the exact restoration of what the cursor covered; on a read-only picture, the same result
// in a patch with even corners and the picture itself untouched.
#include <gtest/gtest.h>

#include "virtual_camera/cursor_blender.h"

#include <algorithm>
#include <vector>

namespace {

// A BGRA picture with 8 padding bytes per row, so code that ignores the stride lands in the
// padding; the repeating byte pattern makes any wrongly written or wrongly restored byte show.
struct Picture {
  Picture(int w, int h, int stride_pad = 8) : pixels(static_cast<size_t>(w * 4 + stride_pad) * h) {
    frame.width = w;
    frame.height = h;
    frame.stride = w * 4 + stride_pad;
    frame.data = pixels.data();
    // Byte i gets (i * 13 + 7) mod 256.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + 7);
  }
  const uint8_t* At(int x, int y) const { return pixels.data() + y * frame.stride + x * 4; }
  std::vector<uint8_t> pixels;
  DesktopFrame frame;
};

MouseCursor SolidCursor(int w, int h, int hot_x, int hot_y, uint8_t b, uint8_t g, uint8_t r,
                        uint8_t a) {
  MouseCursor cursor;
  cursor.width = w;
  cursor.height = h;
  cursor.hotspot = DesktopVector{hot_x, hot_y};
  for (int i = 0; i < w * h; ++i) cursor.pixels.insert(cursor.pixels.end(), {b, g, r, a});
  return cursor;
}

struct PlacementCase {
  const char* name;
  DesktopVector position;
  DesktopRect covered;  // expected clipped rectangle in the 40 x 30 picture
  DesktopRect patched;  // the same widened to even corners: a read-only picture's patch
};

class CursorPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CursorPlacement, CoversExactlyTheClippedRectangleAndRestoresIt) {
  const PlacementCase& c = GetParam();
  Picture picture(40, 30);
  const std::vector<uint8_t> original = picture.pixels;
  // 8 x 6 opaque cursor with its hotspot at its centre (4, 3).
  MouseCursor cursor = SolidCursor(8, 6, 4, 3, 1, 2, 3, 255);

  CursorBlender blender;
  // Blend succeeds exactly when some part of the cursor lands inside the picture.
  ASSERT_EQ(blender.Blend(&picture.frame, cursor, c.position), !c.covered.IsEmpty());
  EXPECT_EQ(blender.saved_rect(), c.covered);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      bool inside = c.covered.Contains(x, y);
      const uint8_t* p = picture.At(x, y);
      // The same byte offset in the untouched copy.
      const uint8_t* o = original.data() + (p - picture.pixels.data());
      if (inside) {
        ASSERT_TRUE(p[0] == 1 && p[1] == 2 && p[2] == 3 && p[3] == 255) << x << "," << y;
      } else {
        ASSERT_TRUE(std::equal(p, p + 4, o)) << x << "," << y;
      }
    }
  }
  blender.Restore(&picture.frame);
  EXPECT_EQ(picture.pixels, original);
}

TEST_P(CursorPlacement, OnAReadOnlyPictureTheSameLandsInAPatch) {
  const PlacementCase& c = GetParam();
  MouseCursor cursor = SolidCursor(8, 6, 4, 3, 1, 2, 3, 255);
  Picture drawn(40, 30);  // the cursor drawn in, for comparison
  CursorBlender in_place;
  // A reference: the same pattern with the cursor drawn in place, against which the patch is
  // compared.
  in_place.Blend(&drawn.frame, cursor, c.position);

  Picture lent(40, 30);
  const std::vector<uint8_t> original = lent.pixels;
  lent.frame.read_only = true;
  CursorBlender blender;
  ASSERT_EQ(blender.Blend(&lent.frame, cursor, c.position), !c.covered.IsEmpty());
  // The lent picture's own bytes are never written.
  EXPECT_EQ(lent.pixels, original);
  EXPECT_EQ(blender.saved_rect(), c.patched);
  ASSERT_EQ(lent.frame.patch_rect, c.patched);
  if (!c.patched.IsEmpty()) {
    ASSERT_NE(lent.frame.patch, nullptr);
  }
  // The whole patch is compared, so the rows and columns added by widening must hold the picture's
  // own pixels.
  for (int y = 0; y < c.patched.height; ++y) {
    for (int x = 0; x < c.patched.width; ++x) {
      const uint8_t* p = lent.frame.patch + y * lent.frame.patch_stride + x * 4;
      const uint8_t* want = drawn.At(c.patched.left + x, c.patched.top + y);
      ASSERT_TRUE(std::equal(p, p + 4, want)) << x << "," << y;
    }
  }
  blender.Restore(&lent.frame);
  // Restore drops the patch as well as the saved rectangle.
  EXPECT_TRUE(lent.frame.patch_rect.IsEmpty());
  EXPECT_EQ(lent.frame.patch, nullptr);
  EXPECT_EQ(lent.pixels, original);
}

// Top-left is position minus hotspot (4, 3), clipped to 40 x 30: (20, 10) gives {16, 7, 8, 6},
// whose odd top 7 and bottom 13 widen to 6 and 14, giving {16, 6, 8, 8}; (39, 29) gives (35, 26),
// clipped to 5 x 4, and its left edge widens to 34; (-4, 10) ends at x = 0, and (20, 33) starts at
// y = 30, so both are empty.
INSTANTIATE_TEST_SUITE_P(
    Positions, CursorPlacement,
    ::testing::Values(
        PlacementCase{"middle", {20, 10}, {16, 7, 8, 6}, {16, 6, 8, 8}},
        PlacementCase{"origin_centre_hotspot", {0, 0}, {0, 0, 4, 3}, {0, 0, 4, 4}},
        PlacementCase{"right_edge", {38, 10}, {34, 7, 6, 6}, {34, 6, 6, 8}},
        PlacementCase{"bottom_right_corner", {39, 29}, {35, 26, 5, 4}, {34, 26, 6, 4}},
        PlacementCase{"off_left", {-4, 10}, {}, {}},
        PlacementCase{"off_bottom", {20, 33}, {}, {}},
        PlacementCase{"far_away", {2147483000, -2147483000}, {}, {}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

// Each colour becomes cursor + picture * (255 - alpha) / 255 with integer division, e.g. 64 + 200
// * 127 / 255 = 64 + 99; the picture's alpha stays unless the cursor is opaque.
TEST(CursorBlend, PremultipliedAlphaKeepsDestinationAlpha) {
  // One picture pixel of B=200 G=100 R=50 A=77 under cursor pixels of various alphas.
  struct Case {
    uint8_t cursor[4];
    uint8_t want[4];
  } cases[] = {
      {{10, 20, 30, 0}, {200, 100, 50, 77}},   // transparent: untouched
      {{10, 20, 30, 255}, {10, 20, 30, 255}},  // opaque: copied, alpha included
      {{64, 32, 16, 128}, {64 + 200 * 127 / 255, 32 + 100 * 127 / 255, 16 + 50 * 127 / 255, 77}},
      {{0, 0, 0, 1}, {200 * 254 / 255, 100 * 254 / 255, 50 * 254 / 255, 77}},
  };
  for (const Case& c : cases) {
    uint8_t pixel[4] = {200, 100, 50, 77};
    DesktopFrame frame;
    frame.width = frame.height = 1;
    frame.stride = 4;
    frame.data = pixel;
    MouseCursor cursor;
    cursor.width = cursor.height = 1;
    cursor.pixels.assign(c.cursor, c.cursor + 4);
    CursorBlender blender;
    ASSERT_TRUE(blender.Blend(&frame, cursor, DesktopVector{0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), std::vector<uint8_t>(c.want, c.want + 4))
        << "alpha " << int(c.cursor[3]);
    blender.Restore(&frame);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{200, 100, 50, 77}));
  }
}

// A 4 x 4 cursor needs 64 bytes; with only 10, Blend refuses and saves nothing to restore.
TEST(CursorBlend, ShortPixelBufferIsRefused) {
  Picture picture(10, 10);
  MouseCursor cursor = SolidCursor(4, 4, 0, 0, 1, 1, 1, 255);
  cursor.pixels.resize(10);
  CursorBlender blender;
  EXPECT_FALSE(blender.Blend(&picture.frame, cursor, DesktopVector{2, 2}));
  EXPECT_TRUE(blender.saved_rect().IsEmpty());
}

}  // namespace
