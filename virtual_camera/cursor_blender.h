// Drawing the cursor into a captured picture and taking it out again.
//
// The capturer reuses its picture buffers, so whatever the cursor covered is saved before the
// blend and written back once the picture has been converted. Only the cursor's rectangle is
// touched either way. A picture lent only for reading (a desktop's own buffer) is not touched at
// all: the cursor goes into a small patch of the picture's pixels around it, which the frame
// carries beside its own (DesktopFrame::patch).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop_types.h"

class CursorBlender {
 public:
  // Blends `cursor` (premultiplied B, G, R, A) into `frame` with its hotspot at `position`
  // (frame coordinates), clipped to the frame; the covered pixels are saved first. With alpha a:
  // 0 keeps the pixel, 255 copies the cursor's four bytes, otherwise each of B, G, R becomes
  // dst * (255 - a) / 255 + cursor and the picture's alpha stays. A read-only frame gets the
  // result as its patch instead, over the cursor's rectangle widened to even corners (a chroma
  // sample of the converted picture covers 2 x 2 pixels, so the patch converts on its own).
  // Returns false (frame untouched, nothing saved) when the cursor lies wholly outside the frame.
  bool Blend(DesktopFrame* frame, const MouseCursor& cursor, const DesktopVector& position);

  // Writes the saved pixels back into the same frame buffer, or takes the patch off the frame;
  // nothing when the last Blend did neither.
  void Restore(DesktopFrame* frame);

  // The rectangle the last Blend changed or patched (empty when none).
  const DesktopRect& saved_rect() const { return saved_rect_; }

 private:
  // Blend for a read-only frame: `cursor_rect` is the cursor's clipped rectangle, whose corner
  // (`left`, `top`) may lie outside the frame.
  void Patch(DesktopFrame* frame, const MouseCursor& cursor, int64_t left, int64_t top,
             const DesktopRect& cursor_rect);

  DesktopRect saved_rect_;
  bool patched_ = false;        // saved_ is the frame's patch, not what the cursor covered
  std::vector<uint8_t> saved_;  // rows of saved_rect_.width * 4 bytes
};
