// Pixel helpers of the PipeWire screen stream: the stream's rows (any of four 32-bit orders,
// padded to a stride of the desktop's choosing) into the capturer's top-down BGRA picture, and
// the desktop's damage regions widened to whole tiles, so that only changed tiles are copied.
//
// Threads: plain functions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop_types.h"

enum class StreamPixelOrder {
  kBgr,  // B, G, R, X/A in memory (BGRx, BGRA): copied as they are
  kRgb,  // R, G, B, X/A in memory (RGBx, RGBA): red and blue swapped
};

// Copies `rect` of a picture whose rows are `src_stride` bytes apart into the same place of a
// BGRA picture whose rows are `dst_stride` bytes apart. The rectangle must lie inside both.
void CopyRectToBgra(const uint8_t* src, int32_t src_stride, StreamPixelOrder order, uint8_t* dst,
                    int32_t dst_stride, const DesktopRect& rect);

// The tiles of a width x height picture (tile x tile pixels, cut at the edges) that `damage`
// touches, as rectangles: neighbouring touched tiles of one tile row are joined. Damage outside
// the picture is ignored.
std::vector<DesktopRect> DamageTiles(const std::vector<DesktopRect>& damage, int32_t width,
                                     int32_t height, int32_t tile);
