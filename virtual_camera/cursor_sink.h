// CursorSink: where a cursor that comes with the pictures (a desktop stream's cursor metadata)
// goes when the box draws the cursor itself: a new shape, the position in the picture, and the
// picture's size, which the box needs to place it.
#pragma once

#include <cstdint>

#include "platform/mouse_cursor_monitor.h"

class CursorSink : public MouseCursorMonitor::Callback {
 public:
  virtual void OnScreenSize(int32_t width, int32_t height) = 0;

 protected:
  ~CursorSink() override = default;
};
