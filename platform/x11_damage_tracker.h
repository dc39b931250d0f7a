// X11DamageTracker: what the X server says has changed on the screen since it was last asked
// (the DAMAGE extension, with XFixes regions).
//
// The server sends one event when the damage goes from empty to non-empty; Take fetches the
// damaged rectangles and empties the damage in one request, so whatever is drawn after it is
// reported again. A screen source asks before each grab and grabs only what changed; a pass
// with no damage grabs nothing.
//
// Threads: the thread that owns the display connection (the screen capture thread).
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/desktop_types.h"

class X11DamageTracker {
 public:
  explicit X11DamageTracker(Display* display);  // not owned; must outlive the tracker
  ~X11DamageTracker();
  X11DamageTracker(const X11DamageTracker&) = delete;
  X11DamageTracker& operator=(const X11DamageTracker&) = delete;

  // Starts tracking `window`. False when the server has no DAMAGE (or XFixes) extension; the
  // tracker then reports everything as changed.
  bool Init(Window window);
  bool available() const { return damage_ != 0; }

  // Hand every event read from the display here; true when it was a damage report.
  bool OnEvent(const XEvent& event);
  // Damage reported and not yet taken (always true without the extension).
  bool pending() const { return pending_ || !available(); }

  // Fetches the damaged rectangles (window coordinates) and empties the server's damage. False
  // when the extension is missing or the request failed; the caller then treats the whole
  // window as changed.
  bool Take(std::vector<DesktopRect>* rects);

 private:
  Display* display_;
  unsigned long damage_ = 0;  // Damage
  unsigned long region_ = 0;  // XserverRegion
  int event_base_ = 0;
  bool pending_ = true;  // nothing has been taken yet
};
