/*
 * Keeps, for each buffer the engine lends, a grid of tile flags marking screen changes not yet
 * written into it. AddChange sets flags in every entry that is not already wholly stale,
 * StaleAreas turns one buffer's flags into merged rectangles, and MarkCurrent clears them once
 * that buffer is filled, so a pass calls StaleAreas, converts, then MarkCurrent. A new picture
 * size, an unknown buffer or a moved pixel address falls back to converting the whole picture.
 */
#include "virtual_camera/picture_buffer_tracker.h"

#include <algorithm>

PictureBufferTracker::Entry* PictureBufferTracker::Find(const void* buffer) {
  for (Entry& e : entries_)
    if (e.buffer == buffer) return &e;
  return nullptr;
}

const PictureBufferTracker::Entry* PictureBufferTracker::Find(const void* buffer) const {
  for (const Entry& e : entries_)
    if (e.buffer == buffer) return &e;
  return nullptr;
}

void PictureBufferTracker::AddChange(const std::vector<DesktopRect>& rects, int width,
                                     int height) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    AddWholeChange();
    return;
  }
  const int cols = columns();
  for (const DesktopRect& r : rects) {
    // Each rectangle is cut to the picture; one that lies wholly outside is skipped.
    const int left = std::max(r.left, 0), top = std::max(r.top, 0);
    const int right = std::min(r.left + r.width, width), bottom = std::min(r.top + r.height, height);
    if (right <= left || bottom <= top) continue;
    for (Entry& e : entries_) {
      if (e.whole) continue;
      // Example: width 100 gives 4 columns; a change at left 40, width 30 sets tiles 1 to 2 ((40 /
      // 32) to (69 / 32)) in each touched tile row.
      for (int ty = top / kTile; ty <= (bottom - 1) / kTile; ++ty)
        std::fill(e.stale.begin() + ty * cols + left / kTile,
                  e.stale.begin() + ty * cols + (right - 1) / kTile + 1, 1);
    }
  }
}

void PictureBufferTracker::AddWholeChange() {
  for (Entry& e : entries_) e.whole = true;
}

bool PictureBufferTracker::StaleAreas(const void* buffer, const void* pixels, int width,
                                      int height, std::vector<DesktopRect>* areas) const {
  areas->clear();
  const Entry* e = Find(buffer);
  if (!e || e->whole || e->pixels != pixels || e->width != width || e->height != height ||
      width != width_ || height != height_) {
    return false;
  }
  // Runs of stale tiles along each tile row; a run below one with the same columns makes that
  // rectangle taller, so a stale block is one conversion.
  const int cols = columns();
  for (int ty = 0; ty < rows(); ++ty) {
    const uint8_t* row = e->stale.data() + static_cast<size_t>(ty) * cols;
    for (int tx = 0; tx < cols;) {
      if (!row[tx]) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end < cols && row[end]) ++end;
      const int left = tx * kTile, top = ty * kTile;
      // The last column is cut to the picture, e.g. end 4 gives 128, cut to width 100.
      const int right = std::min(end * kTile, width), bottom = std::min(top + kTile, height);
      auto above = std::find_if(areas->begin(), areas->end(), [&](const DesktopRect& a) {
        // Only a rectangle with exactly these columns whose bottom touches this row grows, which
        // keeps the result disjoint.
        return a.left == left && a.width == right - left && a.top + a.height == top;
      });
      if (above != areas->end()) {
        above->height = bottom - above->top;
      } else {
        areas->push_back(DesktopRect{left, top, right - left, bottom - top});
      }
      tx = end;
    }
  }
  return true;
}

void PictureBufferTracker::MarkCurrent(const void* buffer, const void* pixels, int width,
                                       int height) {
  Entry* e = Find(buffer);
  if (!e) {
    entries_.push_back(Entry{buffer, pixels, width, height, false, {}});
    e = &entries_.back();
  }
  e->pixels = pixels;
  e->width = width;
  e->height = height;
  // A buffer filled at another size than the tracked screen stays wholly stale.
  e->whole = !(width == width_ && height == height_);
  e->stale.assign(static_cast<size_t>(columns()) * rows(), 0);
  // A wholly stale buffer cannot serve as the copy source.
  newest_ = e->whole ? nullptr : buffer;
}

void PictureBufferTracker::Reset() {
  entries_.clear();
  newest_ = nullptr;
}
