/*
 * Converts PipeWire frame rows into the capturer's BGRA layout and turns damage rectangles into
 * tile-aligned strips. DamageTiles first marks every tile a clipped damage rectangle overlaps,
 * then emits one rectangle per run of marked tiles in each tile row. Those rectangles are what
 * CopyRectToBgra later copies.
 */
#include "platform/stream_pixels.h"

#include <algorithm>
#include <cstring>

void CopyRectToBgra(const uint8_t* src, int32_t src_stride, StreamPixelOrder order, uint8_t* dst,
                    int32_t dst_stride, const DesktopRect& rect) {
  // Offsets are computed in size_t, so y times stride cannot overflow 32-bit arithmetic on large
  // frames.
  const size_t row_bytes = static_cast<size_t>(rect.width) * 4;
  for (int32_t y = rect.top; y < rect.top + rect.height; ++y) {
    const uint8_t* from = src + static_cast<size_t>(y) * src_stride + static_cast<size_t>(rect.left) * 4;
    uint8_t* to = dst + static_cast<size_t>(y) * dst_stride + static_cast<size_t>(rect.left) * 4;
    // Source and destination share the BGRA byte order here, so a row is a single memcpy.
    if (order == StreamPixelOrder::kBgr) {
      std::memcpy(to, from, row_bytes);
      continue;
    }
    for (int32_t x = 0; x < rect.width; ++x, from += 4, to += 4) {
      // Swaps bytes 0 and 2 (red and blue) and keeps green and the fourth byte as they are.
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = from[3];
    }
  }
}

std::vector<DesktopRect> DamageTiles(const std::vector<DesktopRect>& damage, int32_t width,
                                     int32_t height, int32_t tile) {
  std::vector<DesktopRect> tiles;
  // An empty picture or a non-positive tile size yields no tiles.
  if (width <= 0 || height <= 0 || tile <= 0) return tiles;
  // Rounds up so the partial edge tiles count; for example width 1000 with tile 256 gives 4
  // columns.
  const int32_t columns = (width + tile - 1) / tile, rows = (height + tile - 1) / tile;
  std::vector<uint8_t> touched(static_cast<size_t>(columns) * rows, 0);
  for (const DesktopRect& r : damage) {
    // Clips in 64 bits, so left plus width cannot overflow; a rectangle entirely outside the
    // picture ends up empty and is skipped.
    const int64_t left = std::max<int64_t>(r.left, 0), top = std::max<int64_t>(r.top, 0);
    const int64_t right = std::min<int64_t>(int64_t{r.left} + r.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{r.top} + r.height, height);
    if (right <= left || bottom <= top) continue;
    // Right and bottom are exclusive, hence the minus one: a rectangle ending exactly at 256
    // touches only tile 0.
    for (int64_t row = top / tile; row <= (bottom - 1) / tile; ++row) {
      for (int64_t column = left / tile; column <= (right - 1) / tile; ++column) {
        touched[static_cast<size_t>(row * columns + column)] = 1;
      }
    }
  }
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns;) {
      if (!touched[static_cast<size_t>(row) * columns + column]) {
        ++column;
        continue;
      }
      // Extends the run over consecutive touched tiles, so adjacent tiles in a row become one
      // rectangle.
      int32_t end = column;
      while (end < columns && touched[static_cast<size_t>(row) * columns + end]) ++end;
      const int32_t left = column * tile, top = row * tile;
      // The last tile is cut at the picture edge; with width 1000 and tile 256, the run ending at
      // column 4 gives right edge 1000, not 1024.
      tiles.push_back(DesktopRect{left, top, std::min(end * tile, width) - left,
                                  std::min(top + tile, height) - top});
      column = end;
    }
  }
  return tiles;
}
