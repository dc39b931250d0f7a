// The rectangle of the primary monitor on an X display, in root-window coordinates.
#pragma once

#include <X11/Xlib.h>

#include <functional>

#include "platform/desktop_types.h"

// Uses the XRandR monitor list (the monitor flagged primary; when none is flagged, the whole
// screen). Falls back to the whole screen when XRandR is missing. Empty when the display is
// null. Thread: the caller must be the only user of `display` during the call.
DesktopRect QueryPrimaryRect(Display* display);

// The whole screen of the display's default root window.
DesktopRect QueryScreenRect(Display* display);

// Where the primary monitor is; QueryPrimaryRect unless a test places it elsewhere (the test
// server has a single fixed output).
using PrimaryRectQuery = std::function<DesktopRect(Display*)>;

// The primary monitor's rectangle, asked of the server again only after a RandR change event
// (which also updates Xlib's idea of the screen size) or once a second otherwise, so the capture
// loop does not pay a round trip per picture. A query placed by a test is asked every time.
// Threads: the thread that owns the display connection.
class PrimaryRectCache {
 public:
  static constexpr int64_t kRefreshMs = 1000;

  // Selects RandR change events on the root window of `display` (not owned).
  explicit PrimaryRectCache(Display* display);

  // Hand every event read from the display here; RandR ones mark the rectangle stale.
  void OnEvent(XEvent* event);
  // Reads the pending events itself (for connections that select nothing else).
  void DrainEvents();
  DesktopRect Get(int64_t now_ms);
  void set_query(PrimaryRectQuery query) { query_ = std::move(query); }

 private:
  Display* display_;
  int randr_event_base_ = -1;
  PrimaryRectQuery query_;
  bool stale_ = true;
  int64_t queried_at_ms_ = 0;
  DesktopRect rect_;
};
