#include "tools/pipewire_producer/desktop_picture.h"

#include <algorithm>
#include <cstring>

#include "tools/pipewire_producer/desktop_pattern.h"

// This is a bounding box, not an exact union: {0,0,10,10} with {20,5,4,4} gives {0,0,24,10}. An
// empty rectangle on either side adds nothing.
void ChangedRect::Unite(const ChangedRect& other) {
  if (other.empty()) return;
  if (empty()) {
    *this = other;
    return;
  }
  int right = std::max(x + width, other.x + other.width);
  int bottom = std::max(y + height, other.y + other.height);
  x = std::min(x, other.x);
  y = std::min(y, other.y);
  width = right - x;
  height = bottom - y;
}

DesktopPicture::DesktopPicture(int width, int height) {
  Resize(width, height);
}

// moves_ is not reset, so the square's place follows from the same move count within the new
// width.
ChangedRect DesktopPicture::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<size_t>(width) * height, 0);
  DrawBackground(whole());
  DrawSquare();
  return whole();
}

ChangedRect DesktopPicture::SquareRect() const {
  // The square shrinks to fit a picture narrower or shorter than kSquareSize.
  int size = std::min({desktop_pattern::kSquareSize, width_, height_});
  return {desktop_pattern::SquareLeft(moves_, width_), desktop_pattern::SquareTop(height_), size,
          size};
}

ChangedRect DesktopPicture::MoveSquare() {
  // Example on 640x480: the move from 0 to 1 touches {0,120,32,32} and {8,120,32,32}, reported
  // together as {0,120,40,32}.
  ChangedRect changed = SquareRect();
  DrawBackground(changed);
  ++moves_;
  DrawSquare();
  changed.Unite(SquareRect());
  return changed;
}

// Precondition: `pixels` holds height() rows, each at least width()*4 bytes long, at `stride`
// apart.
ChangedRect DesktopPicture::Replace(const uint8_t* pixels, int stride) {
  ChangedRect changed;
  size_t row_bytes = static_cast<size_t>(width_) * 4;
  for (int y = 0; y < height_; ++y) {
    const uint32_t* source =
        reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride);
    uint32_t* target = &pixels_[static_cast<size_t>(y) * width_];
    // Identical rows are skipped. Since this row differs somewhere, both scans below stop inside
    // it.
    if (std::memcmp(source, target, row_bytes) == 0) continue;
    int left = 0;
    while (source[left] == target[left]) ++left;
    int right = width_ - 1;
    while (source[right] == target[right]) --right;
    changed.Unite({left, y, right - left + 1, 1});
    std::memcpy(target, source, row_bytes);
  }
  return changed;
}

int DesktopPicture::pointer_x() const {
  ChangedRect square = SquareRect();
  // Example on 640x480 with no moves: the square sits at x 0, so the pointer is at (16, 156);
  // pointer_y adds 4 below the square's bottom at 152.
  return (square.x + square.width / 2 + pointer_offset_) % width_;
}

int DesktopPicture::pointer_y() const {
  ChangedRect square = SquareRect();
  return std::min(square.y + square.height + 4, height_ - 1);
}

void DesktopPicture::DrawBackground(const ChangedRect& rect) {
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x)
      pixels_[static_cast<size_t>(y) * width_ + x] =
          desktop_pattern::Background(x, y, width_, height_);
}

void DesktopPicture::DrawSquare() {
  ChangedRect square = SquareRect();
  for (int y = square.y; y < square.y + square.height; ++y)
    std::fill_n(&pixels_[static_cast<size_t>(y) * width_ + square.x], square.width,
                desktop_pattern::kSquareColour);
}
