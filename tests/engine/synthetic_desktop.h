// SyntheticDesktop: I420 pictures that look like a working desktop, for tests and benchmarks -
// a background, a task bar, a page of "text" (glyph-sized strokes), a region that scrolls by one
// text line every few pictures, and a window that moves across the screen.
// Header-only; not thread-safe (one owner draws).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace engine {

class SyntheticDesktop {
 public:
  SyntheticDesktop(int width, int height)
      : width_(width), height_(height), chroma_w_((width + 1) / 2), chroma_h_((height + 1) / 2) {
    picture_.resize(static_cast<size_t>(width) * height + 2 * chroma_w_ * chroma_h_);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<uint8_t>& picture() const { return picture_; }

  // Draws picture number `index` into picture() (packed I420).
  const std::vector<uint8_t>& Draw(int index) {
    uint8_t* y = picture_.data();
    uint8_t* u = y + static_cast<size_t>(width_) * height_;
    uint8_t* v = u + static_cast<size_t>(chroma_w_) * chroma_h_;
    std::memset(y, 180, static_cast<size_t>(width_) * height_);
    std::memset(u, 140, static_cast<size_t>(chroma_w_) * chroma_h_);
    std::memset(v, 120, static_cast<size_t>(chroma_w_) * chroma_h_);
    const int bar = height_ / 20;
    FillLuma(0, height_ - bar, width_, bar, 40);
    // A page of text on the left half, its lower part scrolling one line every 8 pictures.
    const int line = 16;
    const int page_w = width_ / 2;
    const int scroll_top = height_ / 2;
    FillLuma(8, 8, page_w, height_ - bar - 16, 240);
    for (int row = 16; row + line < height_ - bar - 8; row += line) {
      const int shift = row >= scroll_top ? index / 8 : 0;
      DrawTextLine(16, row, page_w - 16, (row / line) + shift);
    }
    // A window moving right and down.
    const int win_w = width_ / 3, win_h = height_ / 3;
    const int wx = (index * 4) % (width_ - win_w);
    const int wy = (index * 2) % (height_ - bar - win_h);
    FillLuma(wx, wy, win_w, win_h, 90);
    FillLuma(wx, wy, win_w, 24, 60);
    for (int row = wy + 32; row + line < wy + win_h; row += line)
      DrawTextLine(wx + 8, row, win_w - 16, row / line + 7);
    for (int cy = wy / 2; cy < (wy + win_h) / 2 && cy < chroma_h_; ++cy) {
      std::memset(u + static_cast<size_t>(cy) * chroma_w_ + wx / 2, 100, win_w / 2);
      std::memset(v + static_cast<size_t>(cy) * chroma_w_ + wx / 2, 160, win_w / 2);
    }
    return picture_;
  }

 private:
  void FillLuma(int x, int y, int w, int h, uint8_t value) {
    for (int r = y; r < y + h && r < height_; ++r) {
      if (r < 0 || x >= width_) continue;
      const int n = x + w > width_ ? width_ - x : w;
      if (n > 0) std::memset(picture_.data() + static_cast<size_t>(r) * width_ + x, value, n);
    }
  }

  // Dark strokes of glyph size (7 x 10) whose pattern depends on the line's number.
  void DrawTextLine(int x, int y, int w, int variant) {
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(variant) * 16777619u;
    for (int gx = x; gx + 7 < x + w; gx += 8) {
      state = state * 1664525u + 1013904223u;
      if ((state >> 28) == 0) continue;  // a space
      for (int r = 0; r < 10; ++r) {
        uint8_t* row = picture_.data() + static_cast<size_t>(y + r) * width_ + gx;
        const uint32_t bits = state >> (r % 8);
        for (int c = 0; c < 7; ++c) {
          if (bits & (1u << c)) row[c] = 20;
        }
      }
    }
  }

  int width_, height_, chroma_w_, chroma_h_;
  std::vector<uint8_t> picture_;
};

}  // namespace engine
