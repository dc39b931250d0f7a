/*
 * Converts a decoded I420 picture to RGBA with libyuv and maps PC screen coordinates into that
 * picture the way the PC fitted its screen to the stream. It then blends the cursor image over the
 * picture at the mapped place, and can save the result as a PNG through libpng. The functions
 * share no state; DrawCursor uses MapScreenToPicture and draws on an image such as PictureToRgba
 * fills.
 */
#include "tools/box/display/screen_composer.h"

#include <libyuv/convert_argb.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The PC stretches a screen whose aspect is within this of the stream's, and pads it otherwise.
constexpr double kMaxStretchAspectDiff = 0.3;

// libpng reports errors by longjmp; everything that needs cleaning up lives outside this frame.
bool WriteRows(FILE* file, const RgbaImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns non-zero when libpng reports an error from any later call, which lands here to
  // free its structures; the caller closes the file.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // rows carry alpha, the file does not
  for (int r = 0; r < image.height; ++r) png_write_row(png, image.pixel(0, r));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

ScreenMapping MapScreenToPicture(int screen_width, int screen_height, int picture_width,
                                 int picture_height) {
  ScreenMapping mapping;
  if (screen_width <= 0 || screen_height <= 0 || picture_width <= 0 || picture_height <= 0) {
    return mapping;
  }
  const double sw = screen_width, sh = screen_height, pw = picture_width, ph = picture_height;
  // Aspects within 0.3 stretch each axis on its own: a 1920x1080 screen into a 1280x720 picture
  // gives a scale of 2/3 on both. A 1280x1024 screen (1.25) into a 1920x1080 picture (1.78)
  // differs by 0.53, so it is fitted instead.
  if (std::fabs(sw / sh - pw / ph) <= kMaxStretchAspectDiff) {
    mapping.scale_x = pw / sw;
    mapping.scale_y = ph / sh;
    return mapping;
  }
  // In that example the scale is min(1.5, 1.055) = 1.055, so the screen becomes 1350 pixels wide.
  // That gives offset_x = (1920 - 1350) / 2 = 285 and no vertical bars.
  const double scale = std::min(pw / sw, ph / sh);
  mapping.scale_x = mapping.scale_y = scale;
  mapping.offset_x = (pw - sw * scale) / 2;
  mapping.offset_y = (ph - sh * scale) / 2;
  return mapping;
}

bool PictureToRgba(const DecodedPicture& picture, RgbaImage* out) {
  const size_t expected = static_cast<size_t>(picture.width) * picture.height +
                          2 * static_cast<size_t>(picture.chroma_width()) * picture.chroma_height();
  // A 5 x 3 picture needs 15 luma bytes plus two 3 x 2 chroma planes, 27 bytes in all, because odd
  // sizes round the chroma up.
  if (picture.width <= 0 || picture.height <= 0 || picture.i420.size() < expected) return false;
  out->width = picture.width;
  out->height = picture.height;
  out->pixels.resize(static_cast<size_t>(picture.width) * picture.height * 4);
  // libyuv's "ABGR" is R, G, B, A in memory.
  return libyuv::I420ToABGR(picture.y(), picture.width, picture.u(), picture.chroma_width(),
                            picture.v(), picture.chroma_width(), out->pixels.data(),
                            picture.width * 4, picture.width, picture.height) == 0;
}

void DrawCursor(const CursorState& cursor, RgbaImage* image) {
  const int cw = cursor.image_width;
  const int ch = cursor.image_height;
  if (!cursor.have_image || !cursor.have_position || cw <= 0 || ch <= 0 ||
      cursor.rgba.size() < static_cast<size_t>(cw) * ch * 4 || image->width <= 0) {
    return;
  }
  const ScreenMapping m =
      MapScreenToPicture(cursor.screen_width, cursor.screen_height, image->width, image->height);
  // Left and top are where the hotspot position lands. Right and bottom add the cursor's own size,
  // scaled by the same factors.
  const double left = m.offset_x + cursor.x * m.scale_x;
  const double top = m.offset_y + cursor.y * m.scale_y;
  const double right = left + cw * m.scale_x;
  const double bottom = top + ch * m.scale_y;
  // Off the picture (positions off the PC's primary monitor come as they are).
  if (right <= 0 || bottom <= 0 || left >= image->width || top >= image->height) return;
  // The covered pixel range is clipped to the picture. Each pixel in it then picks its nearest
  // source pixel, and pixels whose source falls outside the cursor image are skipped.
  const int x0 = std::max(0, static_cast<int>(std::floor(left)));
  const int y0 = std::max(0, static_cast<int>(std::floor(top)));
  const int x1 = static_cast<int>(std::min<double>(image->width, std::ceil(right)));
  const int y1 = static_cast<int>(std::min<double>(image->height, std::ceil(bottom)));
  for (int y = y0; y < y1; ++y) {
    // Nearest cursor pixel for this picture pixel's centre.
    const int cy = static_cast<int>(std::floor((y + 0.5 - top) / m.scale_y));
    if (cy < 0 || cy >= ch) continue;
    for (int x = x0; x < x1; ++x) {
      const int cx = static_cast<int>(std::floor((x + 0.5 - left) / m.scale_x));
      if (cx < 0 || cx >= cw) continue;
      const uint8_t* src = cursor.rgba.data() + (static_cast<size_t>(cy) * cw + cx) * 4;
      uint8_t* dst = image->pixel(x, y);
      const int keep = 255 - src[3];
      for (int c = 0; c < 3; ++c) {
        // Premultiplied blend: out = src + dst * (255 - alpha) / 255, rounded. Half-transparent
        // red (128,0,0,128) over white keeps 127 of the 255 and gives 128 + 127 = 255.
        dst[c] = static_cast<uint8_t>(std::min(255, src[c] + (dst[c] * keep + 127) / 255));
      }
      dst[3] = 255;
    }
  }
}

int WriteRgbaPng(const RgbaImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < static_cast<size_t>(image.width) * image.height * 4) {
    return -1;
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  bool written = WriteRows(file, image);
  // A failed fclose also counts as failure, since buffered rows may not have reached the file.
  if (fclose(file) != 0) written = false;
  if (!written) {
    remove(path.c_str());
    return -1;
  }
  return 0;
}
