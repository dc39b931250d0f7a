// What the box shows: the decoded picture in RGBA with the cursor drawn over it where the PC's
// screen puts it.
//
// The PC brings its screen to the stream's size either by stretching it or, when the aspects
// differ by more than 0.3, by padding it with centred black bars first; the box undoes the same
// mapping to place the cursor (position and image scale with the screen).
//
// Every function here keeps no state: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/box/decoded_picture.h"
#include "tools/box/display/cursor_receiver.h"

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A bytes, rows without gaps

  uint8_t* pixel(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* pixel(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
};

// Where a point of the PC's screen lands in the picture: picture = offset + screen * scale.
struct ScreenMapping {
  double scale_x = 1;
  double scale_y = 1;
  double offset_x = 0;
  double offset_y = 0;
};

// A zero screen size (not yet known) maps one to one.
ScreenMapping MapScreenToPicture(int screen_width, int screen_height, int picture_width,
                                 int picture_height);

// I420 to opaque RGBA (BT.601 limited range, as the PC converts). False for an empty or short
// picture.
bool PictureToRgba(const DecodedPicture& picture, RgbaImage* out);

// Draws the cursor's image over `image` with its top-left at the cursor position, blending its
// premultiplied alpha; parts outside the picture are cut. Nothing without image or position.
void DrawCursor(const CursorState& cursor, RgbaImage* image);

// Writes `image` as an 8-bit RGB PNG. 0, or -1 when it is empty or cannot be written (a partly
// written file is removed).
int WriteRgbaPng(const RgbaImage& image, const std::string& path);
