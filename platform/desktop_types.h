// Plain value types shared by the screen source and the cursor monitor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct DesktopVector {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const DesktopVector& o) const { return x == o.x && y == o.y; }
  bool operator!=(const DesktopVector& o) const { return !(*this == o); }
};

struct DesktopRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool Contains(int32_t x, int32_t y) const {
    return x >= left && y >= top && x < left + width && y < top + height;
  }
  // Widened to even corners (a chroma sample of an I420 picture covers 2 x 2 pixels) and cut to
  // a picture of `picture_width` x `picture_height`; empty when nothing is left.
  DesktopRect EvenWithin(int32_t picture_width, int32_t picture_height) const {
    const int32_t l = std::max(left, 0) & ~1, t = std::max(top, 0) & ~1;
    const int32_t r = std::min(picture_width, (left + width + 1) & ~1);
    const int32_t b = std::min(picture_height, (top + height + 1) & ~1);
    if (r <= l || b <= t) return DesktopRect{};
    return DesktopRect{l, t, r - l, b - t};
  }
  bool operator==(const DesktopRect& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
  bool operator!=(const DesktopRect& o) const { return !(*this == o); }
};

// One captured picture: 32-bit pixels in B, G, R, A byte order, rows top-down, `stride` bytes
// apart (at least width * 4). `data` belongs to the capturer and stays valid until its next
// Capture call; unless `read_only`, the receiver may change pixels in place but must put back
// what it changed before that call if it wants the next picture to be unaffected (the capturer
// reuses buffers). `updated` lists the rectangles that may differ from the capturer's previous
// picture (the whole frame when it cannot tell); pixels outside them are as they were.
//
// A picture that is only lent for reading (a desktop's own buffer) gets what is drawn over it as
// a patch instead: inside `patch_rect` the picture shows the patch's pixels (rows `patch_stride`
// bytes apart), not its own. Whoever reads the picture's pixels honours the patch.
struct DesktopFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  uint8_t* data = nullptr;
  int32_t dpi_x = 96;
  int32_t dpi_y = 96;
  int32_t capture_time_ms = 0;
  std::vector<DesktopRect> updated;
  bool read_only = false;
  DesktopRect patch_rect;  // empty: no patch
  const uint8_t* patch = nullptr;
  int32_t patch_stride = 0;
};

// A cursor shape: width * height pixels in B, G, R, A byte order with premultiplied alpha, rows
// top-down without gaps, and the hotspot inside the image.
struct MouseCursor {
  int32_t width = 0;
  int32_t height = 0;
  DesktopVector hotspot;
  std::vector<uint8_t> pixels;
};
