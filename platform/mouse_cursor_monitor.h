// MouseCursorMonitor: reports the X pointer's shape and position through XFixes.
//
// Capture() first reports a new shape when the cursor's XFixes serial differs from the last one
// reported (the first Capture after Init always reports one), then, in SHAPE_AND_POSITION mode,
// the position with its state. Positions are relative to the primary monitor's top-left corner
// (negative or beyond its size when the pointer is on another monitor); INSIDE means the pointer
// lies on the primary monitor.
//
// Asking the server where the pointer is costs a round trip, which a still pointer need not pay
// on every Capture: with the X Input extension (2.1 or later) the monitor hears of every motion
// of a pointing device (raw motion events, also during grabs) and asks only after one, or once
// kPointerCheckMs passed since it last asked (a pointer warped by a program moves no device).
// In between, Capture reports the position it knows. Without the extension it asks every time.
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

  // A still pointer is asked for at least this often (see above).
  static constexpr int64_t kPointerCheckMs = 200;

  // `callback` must outlive the monitor's Capture calls.
  void Init(Callback* callback, Mode mode);
  // `read_socket` false: the caller knows the connection has nothing unread (it just waited on
  // it), so only events already read are looked at, which spares a system call.
  void Capture(bool read_socket = true);

  // The monitor's display connection, for a caller that waits for its events.
  int connection_fd() const { return ConnectionNumber(display_); }
  // Events read from the connection and not yet handled.
  bool events_queued() const { return XEventsQueued(display_, QueuedAlready) > 0; }
  // True when pointer motion is reported as events (the X Input extension is there).
  bool motion_events() const { return xi_opcode_ != 0; }
  // Pointer queries sent so far (tests).
  uint64_t pointer_queries() const { return pointer_queries_; }
  // Replaces kPointerCheckMs (tests).
  void set_pointer_check_ms(int64_t ms) { pointer_check_ms_ = ms; }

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
  // Reads the pending events: true when the shape may have changed; notes pointer motion.
  bool ShapeChanged(bool read_socket);
  void ReportShape();
  void SelectMotionEvents();
  // Asks the server where the pointer is and remembers it; false when it did not answer.
  bool QueryPointer();

  Display* display_;
  Window root_;
  int xfixes_event_base_;
  PrimaryRectCache primary_rect_;
  Callback* callback_ = nullptr;
  Mode mode_ = SHAPE_AND_POSITION;
  bool have_serial_ = false;
  unsigned long last_serial_ = 0;
  int xi_opcode_ = 0;  // the X Input extension's major opcode; 0: no motion events
  bool motion_seen_ = true;
  int64_t queried_ms_ = 0;
  int64_t pointer_check_ms_ = kPointerCheckMs;
  uint64_t pointer_queries_ = 0;
  bool pointer_known_ = false;
  bool on_screen_ = false;       // the pointer is on this monitor's screen
  DesktopVector root_position_;  // where it was when last asked, in root coordinates
};
