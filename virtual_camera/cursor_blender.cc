/*
 * Draws a cursor into a captured frame and later undoes it. Blend clips the cursor to the frame
 * and then takes one of two paths. A writable frame has the covered pixels saved into saved_ and
 * is blended in place. A read-only frame gets a patch copied into saved_ and blended there.
 * Restore either copies saved_ back or detaches the patch, so it must get the same frame before
 * the next Blend.
 */
#include "virtual_camera/cursor_blender.h"

#include <algorithm>
#include <cstring>

namespace {

inline void BlendPixel(uint8_t* dst, const uint8_t* src) {
  unsigned alpha = src[3];
  if (alpha == 0) return;
  if (alpha == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  // Premultiplied source: with alpha 128, destination 200 and source 60, keep is 127, 200 * 127 /
  // 255 = 99, plus 60 gives 159.
  unsigned keep = 255 - alpha;
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(dst[c] * keep / 255 + src[c]);
}

// Blends `count` cursor pixels from `src` over `dst`.
void BlendRow(uint8_t* dst, const uint8_t* src, int32_t count) {
  for (int32_t x = 0; x < count; ++x) BlendPixel(dst + x * 4, src + x * 4);
}

}  // namespace

bool CursorBlender::Blend(DesktopFrame* frame, const MouseCursor& cursor,
                          const DesktopVector& position) {
  // State is reset first, so a rejected call leaves Restore nothing to do.
  saved_rect_ = DesktopRect{};
  patched_ = false;
  if (!frame || !frame->data || cursor.width <= 0 || cursor.height <= 0 ||
      cursor.pixels.size() < static_cast<size_t>(cursor.width) * cursor.height * 4) {
    return false;
  }
  // Cursor rectangle in frame coordinates, in 64 bits so far-off positions cannot wrap.
  int64_t left = static_cast<int64_t>(position.x) - cursor.hotspot.x;
  int64_t top = static_cast<int64_t>(position.y) - cursor.hotspot.y;
  int64_t clip_left = std::max<int64_t>(left, 0);
  int64_t clip_top = std::max<int64_t>(top, 0);
  // Example: hotspot (10, 10), 32 x 32 cursor at (5, 3) gives left -5 and top -7, so the clipped
  // rectangle is (0, 0, 27, 25).
  int64_t clip_right = std::min<int64_t>(left + cursor.width, frame->width);
  int64_t clip_bottom = std::min<int64_t>(top + cursor.height, frame->height);
  if (clip_left >= clip_right || clip_top >= clip_bottom) return false;

  DesktopRect rect{static_cast<int32_t>(clip_left), static_cast<int32_t>(clip_top),
                   static_cast<int32_t>(clip_right - clip_left),
                   static_cast<int32_t>(clip_bottom - clip_top)};
  if (frame->read_only) {
    // The frame's patch points into saved_, so the patch stays valid only until the next Blend
    // resizes saved_.
    Patch(frame, cursor, left, top, rect);
    return true;
  }
  size_t row_bytes = static_cast<size_t>(rect.width) * 4;
  saved_.resize(row_bytes * rect.height);
  for (int32_t y = 0; y < rect.height; ++y) {
    uint8_t* dst = frame->data + static_cast<size_t>(rect.top + y) * frame->stride +
                   static_cast<size_t>(rect.left) * 4;
    std::memcpy(saved_.data() + row_bytes * y, dst, row_bytes);
    // The cursor row and column are offset by how far clipping moved the corner, 7 and 5 in the
    // example above.
    const uint8_t* src =
        cursor.pixels.data() + (static_cast<size_t>(rect.top - top + y) * cursor.width +
                                static_cast<size_t>(rect.left - left)) *
                                   4;
    BlendRow(dst, src, rect.width);
  }
  saved_rect_ = rect;
  return true;
}

void CursorBlender::Patch(DesktopFrame* frame, const MouseCursor& cursor, int64_t left, int64_t top,
                          const DesktopRect& cursor_rect) {
  // The header describes this area as the cursor's rectangle widened to even corners. The blend
  // loop below writes into it at cursor_rect's offset.
  const DesktopRect area = cursor_rect.EvenWithin(frame->width, frame->height);
  const size_t row_bytes = static_cast<size_t>(area.width) * 4;
  saved_.resize(row_bytes * area.height);
  for (int32_t y = 0; y < area.height; ++y) {
    std::memcpy(saved_.data() + row_bytes * y,
                frame->data + static_cast<size_t>(area.top + y) * frame->stride +
                    static_cast<size_t>(area.left) * 4,
                row_bytes);
  }
  // Only the cursor's own rectangle is blended; the rest of the patch keeps the frame's pixels.
  for (int32_t y = 0; y < cursor_rect.height; ++y) {
    uint8_t* dst = saved_.data() + row_bytes * (cursor_rect.top - area.top + y) +
                   static_cast<size_t>(cursor_rect.left - area.left) * 4;
    const uint8_t* src =
        cursor.pixels.data() + (static_cast<size_t>(cursor_rect.top - top + y) * cursor.width +
                                static_cast<size_t>(cursor_rect.left - left)) *
                                   4;
    BlendRow(dst, src, cursor_rect.width);
  }
  frame->patch_rect = area;
  frame->patch = saved_.data();
  frame->patch_stride = static_cast<int32_t>(row_bytes);
  saved_rect_ = area;
  patched_ = true;
}

void CursorBlender::Restore(DesktopFrame* frame) {
  // The patch fields are cleared only when the last Blend set them, so a frame without a patch
  // keeps its own.
  if (patched_ && frame) {
    frame->patch_rect = DesktopRect{};
    frame->patch = nullptr;
    frame->patch_stride = 0;
  }
  // A patch has nothing to copy back, and an empty rectangle or a missing buffer means nothing was
  // saved.
  if (patched_ || saved_rect_.IsEmpty() || !frame || !frame->data) {
    saved_rect_ = DesktopRect{};
    patched_ = false;
    return;
  }
  size_t row_bytes = static_cast<size_t>(saved_rect_.width) * 4;
  for (int32_t y = 0; y < saved_rect_.height; ++y) {
    uint8_t* dst = frame->data + static_cast<size_t>(saved_rect_.top + y) * frame->stride +
                   static_cast<size_t>(saved_rect_.left) * 4;
    std::memcpy(dst, saved_.data() + row_bytes * y, row_bytes);
  }
  saved_rect_ = DesktopRect{};
}
