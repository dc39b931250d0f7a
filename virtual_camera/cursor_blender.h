// Drawing the cursor into a captured picture and taking it out again.
//
// The capturer reuses its picture buffers, so whatever the cursor covered is saved before the
// blend and written back once the picture has been converted. Only the cursor's rectangle is
// touched either way.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop_types.h"

class CursorBlender {
 public:
  // Blends `cursor` (premultiplied B, G, R, A) into `frame` with its hotspot at `position`
  // (frame coordinates), clipped to the frame; the covered pixels are saved first. With alpha a:
  // 0 keeps the pixel, 255 copies the cursor's four bytes, otherwise each of B, G, R becomes
  // dst * (255 - a) / 255 + cursor and the picture's alpha stays. Returns false (frame untouched,
  // nothing saved) when the cursor lies wholly outside the frame.
  bool Blend(DesktopFrame* frame, const MouseCursor& cursor, const DesktopVector& position);

  // Writes the saved pixels back into the same frame buffer; nothing when nothing was saved.
  void Restore(DesktopFrame* frame);

  // The rectangle saved by the last Blend (empty when none).
  const DesktopRect& saved_rect() const { return saved_rect_; }

 private:
  DesktopRect saved_rect_;
  std::vector<uint8_t> saved_;  // rows of saved_rect_.width * 4 bytes
};
