// PictureBufferTracker: which parts of each picture buffer the engine lends are older than the
// screen.
//
// The engine lends its picture buffers in turn, so the buffer to fill usually holds a picture
// from a few passes ago. Every change of the screen is noted against every known buffer, on a
// grid of 32 x 32-pixel tiles (so overlapping changes of successive pictures are converted
// once); when a buffer is lent again, only its stale tiles are converted into it (or copied from
// the newest buffer when the screen did not change). A buffer the tracker has not seen, or of
// another size, is stale as a whole.
//
// Threads: the screen capture thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop_types.h"

class PictureBufferTracker {
 public:
  static constexpr int kTile = 32;  // even, so a tile's chroma samples are its own

  // The screen (a picture of width x height) changed in `rects`; every known buffer is stale
  // there. A change of picture size makes every buffer wholly stale.
  void AddChange(const std::vector<DesktopRect>& rects, int width, int height);
  void AddWholeChange();

  // Rectangles (disjoint, tile-aligned, cut to the picture) to write into `buffer` (identified
  // by its address and its pixel address) for it to hold the current picture of width x height.
  // False: the whole picture.
  bool StaleAreas(const void* buffer, const void* pixels, int width, int height,
                  std::vector<DesktopRect>* areas) const;
  // `buffer` now holds the current picture.
  void MarkCurrent(const void* buffer, const void* pixels, int width, int height);
  // Forgets every buffer (something wrote them behind the tracker's back).
  void Reset();

  // The buffer that last became current, or null.
  const void* newest() const { return newest_; }

 private:
  struct Entry {
    const void* buffer;
    const void* pixels;
    int width;
    int height;
    bool whole;
    std::vector<uint8_t> stale;  // one flag per tile, rows of columns()
  };
  Entry* Find(const void* buffer);
  const Entry* Find(const void* buffer) const;
  int columns() const { return (width_ + kTile - 1) / kTile; }
  int rows() const { return (height_ + kTile - 1) / kTile; }

  std::vector<Entry> entries_;
  const void* newest_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};
