// DesktopPicture: what the stand-in desktop shows, 0xAARRGGBB per pixel (BGRA in memory), and
// the rectangle each change touched. Either the pattern of desktop_pattern.h with its moving
// square, or pictures given from outside (the X11 screen). Used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ChangedRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  // Grows to cover `other` as well.
  void Unite(const ChangedRect& other);
};

class DesktopPicture {
 public:
  DesktopPicture(int width, int height);

  // Starts over at a new size with the pattern drawn; everything changed.
  ChangedRect Resize(int width, int height);
  // Moves the square one step; returns where the picture changed.
  ChangedRect MoveSquare();
  // Takes a picture of the same size, top-down BGRA rows `stride` bytes apart; returns where it
  // differs from the one before (empty: nothing changed).
  ChangedRect Replace(const uint8_t* pixels, int stride);

  int width() const { return width_; }
  int height() const { return height_; }
  const uint32_t* row(int y) const { return &pixels_[static_cast<size_t>(y) * width_]; }
  ChangedRect whole() const { return {0, 0, width_, height_}; }
  // Moves the pointer alone, a few pixels to the right (wrapping); the picture stays.
  void MovePointer() { pointer_offset_ += 4; }
  // Where the pointer is: it rides a little below the square's middle, moved on by MovePointer().
  int pointer_x() const;
  int pointer_y() const;

 private:
  void DrawBackground(const ChangedRect& rect);
  void DrawSquare();
  ChangedRect SquareRect() const;

  int width_ = 0;
  int height_ = 0;
  long moves_ = 0;
  int pointer_offset_ = 0;
  std::vector<uint32_t> pixels_;
};
