// PictureBufferTracker: which parts of each picture buffer the engine lends are older than the
// screen.
//
// The engine lends its picture buffers in turn, so the buffer to fill usually holds a picture
// from a few passes ago. Every change of the screen is noted against every known buffer; when a
// buffer is lent again, only its stale rectangles are converted into it (or copied from the
// newest buffer when the screen did not change). A buffer the tracker has not seen, or of
// another size, is stale as a whole.
//
// Threads: the screen capture thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/desktop_types.h"

class PictureBufferTracker {
 public:
  // Beyond this many rectangles a buffer's stale area becomes their bounding box.
  static constexpr size_t kMaxRects = 16;

  // The screen (a picture of width x height) changed in `rects`; every known buffer is stale
  // there. A change of picture size makes every buffer wholly stale.
  void AddChange(const std::vector<DesktopRect>& rects, int width, int height);
  void AddWholeChange();

  // Rectangles to write into `buffer` (identified by its address and its pixel address) for it
  // to hold the current picture of width x height. False: the whole picture.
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
    std::vector<DesktopRect> stale;
  };
  const Entry* Find(const void* buffer) const;

  std::vector<Entry> entries_;
  const void* newest_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};
