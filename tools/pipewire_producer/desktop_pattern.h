// The stand-in desktop's picture, as a formula, so a test can tell what any pixel of the producer's
// picture should be wherever it ends up (a consumer's buffer, the box's decoded picture).
//   background: red rises from 0 at the left edge to 255 at the right, green from 0 at the top to
//               255 at the bottom, blue is 128: a smooth picture in which a row read at the wrong
//               stride or a swapped red and blue shows at once;
//   moving part: a white square of DesktopPattern::kSquareSize, `kSquareStep` pixels to the right
//               at each move, on a band a quarter down the picture, wrapping at the right edge.
#pragma once

#include <cstdint>

namespace desktop_pattern {

constexpr int kSquareSize = 32;
constexpr int kSquareStep = 8;
constexpr uint32_t kSquareColour = 0xffffffff;  // 0xAARRGGBB

// The background's colour at (x, y) of a `width` x `height` picture, as 0xAARRGGBB (opaque).
inline uint32_t Background(int x, int y, int width, int height) {
  uint32_t red = width > 1 ? static_cast<uint32_t>(x * 255 / (width - 1)) : 0;
  uint32_t green = height > 1 ? static_cast<uint32_t>(y * 255 / (height - 1)) : 0;
  return 0xff000000u | red << 16 | green << 8 | 0x80u;
}

// The square's left edge after `moves` moves in a picture `width` wide (its top is
// SquareTop(height)); a picture narrower than the square has it at 0.
inline int SquareLeft(long moves, int width) {
  int room = width - kSquareSize;
  if (room <= 0) return 0;
  return static_cast<int>((moves * kSquareStep) % (room + 1));
}

inline int SquareTop(int height) {
  int top = height / 4;
  return top + kSquareSize <= height ? top : 0;
}

}  // namespace desktop_pattern
