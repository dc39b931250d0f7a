#include "virtual_camera/picture_buffer_tracker.h"

#include <algorithm>
#include <cstdint>

namespace {

DesktopRect BoundingBox(const std::vector<DesktopRect>& rects) {
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (const DesktopRect& r : rects) {
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.left + r.width);
    bottom = std::max(bottom, r.top + r.height);
  }
  return rects.empty() ? DesktopRect{} : DesktopRect{left, top, right - left, bottom - top};
}

}  // namespace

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
  for (Entry& e : entries_) {
    if (e.whole) continue;
    for (const DesktopRect& r : rects)
      if (!r.IsEmpty()) e.stale.push_back(r);
    if (e.stale.size() > kMaxRects) {
      const DesktopRect box = BoundingBox(e.stale);
      e.stale.assign(1, box);
      e.whole = box.width >= width && box.height >= height;
    }
  }
}

void PictureBufferTracker::AddWholeChange() {
  for (Entry& e : entries_) {
    e.whole = true;
    e.stale.clear();
  }
}

bool PictureBufferTracker::StaleAreas(const void* buffer, const void* pixels, int width,
                                      int height, std::vector<DesktopRect>* areas) const {
  areas->clear();
  const Entry* e = Find(buffer);
  if (!e || e->whole || e->pixels != pixels || e->width != width || e->height != height ||
      width != width_ || height != height_) {
    return false;
  }
  *areas = e->stale;
  return true;
}

void PictureBufferTracker::MarkCurrent(const void* buffer, const void* pixels, int width,
                                       int height) {
  Entry* e = const_cast<Entry*>(Find(buffer));
  if (!e) {
    entries_.push_back(Entry{buffer, pixels, width, height, false, {}});
    e = &entries_.back();
  }
  e->pixels = pixels;
  e->width = width;
  e->height = height;
  e->whole = !(width == width_ && height == height_);
  e->stale.clear();
  newest_ = e->whole ? nullptr : buffer;
}

void PictureBufferTracker::Reset() {
  entries_.clear();
  newest_ = nullptr;
}
