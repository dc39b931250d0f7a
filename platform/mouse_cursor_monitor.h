// MouseCursorMonitor: reports the X pointer's shape and position through XFixes.
//
// Capture() first reports a new shape when the cursor's XFixes serial differs from the last one
// reported (the first Capture after Init always reports one), then, in SHAPE_AND_POSITION mode,
// the position with its state. Positions are relative to the primary monitor's top-left corner
// (negative or beyond its size when the pointer is on another monitor); INSIDE means the pointer
// lies on the primary monitor.
//
// Threads: one thread at a time; callbacks run on the thread that calls Capture. The monitor has
// its own display connection.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

#include "platform/desktop_types.h"
#include "platform/x11_primary_output.h"

class MouseCursorMonitor {
 public:
  enum CursorState { INSIDE, OUTSIDE };
  enum Mode { SHAPE_ONLY, SHAPE_AND_POSITION };

  class Callback {
   public:
    // A new cursor shape; the callee owns it.
    virtual void OnMouseCursor(std::unique_ptr<MouseCursor> cursor) = 0;
    virtual void OnMouseCursorPosition(CursorState state, const DesktopVector& position) = 0;

   protected:
    virtual ~Callback() = default;
  };

  // A monitor for the whole desktop of `display_name` (null: $DISPLAY); null when the display
  // cannot be opened or lacks XFixes.
  static std::unique_ptr<MouseCursorMonitor> CreateForScreen(const char* display_name = nullptr);

  ~MouseCursorMonitor();
  MouseCursorMonitor(const MouseCursorMonitor&) = delete;
  MouseCursorMonitor& operator=(const MouseCursorMonitor&) = delete;

  // `callback` must outlive the monitor's Capture calls.
  void Init(Callback* callback, Mode mode);
  void Capture();

  // The primary monitor's rectangle in root-window coordinates.
  DesktopRect GetPrimaryRect();

  // Replaces the primary-monitor lookup (tests).
  void set_primary_rect_query(PrimaryRectQuery query) { primary_rect_.set_query(std::move(query)); }

  // Converts one XFixes cursor image (pixels as native unsigned long ARGB words) into 32-bit
  // B, G, R, A bytes. Exposed for tests.
  static std::unique_ptr<MouseCursor> FromXFixes(int width, int height, int xhot, int yhot,
                                                 const unsigned long* pixels);

 private:
  MouseCursorMonitor(Display* display, int xfixes_event_base);
  bool ShapeChanged();
  void ReportShape();

  Display* display_;
  Window root_;
  int xfixes_event_base_;
  PrimaryRectCache primary_rect_;
  Callback* callback_ = nullptr;
  Mode mode_ = SHAPE_AND_POSITION;
  bool have_serial_ = false;
  unsigned long last_serial_ = 0;
};
