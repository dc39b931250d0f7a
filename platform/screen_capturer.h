// ScreenCapturer: what the screen source needs of a screen, whichever way it is captured (the X
// server's root window, or a desktop's PipeWire stream handed over by the ScreenCast portal).
//
// Pictures are top-down BGRA (DesktopFrame); each lists the rectangles that may differ from the
// previous one. Between pictures the owner asks ScreenChanged, which costs no grab, and, when
// nothing changed for a while, waits on wait_fd() until the source reports something.
//
// Threads: one thread at a time (the screen capture thread); implementations that run threads of
// their own say so.
#pragma once

#include <memory>

#include "platform/capture_failure.h"
#include "platform/desktop_types.h"
#include "platform/mouse_cursor_monitor.h"

class ScreenCapturer {
 public:
  // Where the cursor comes from.
  enum class CursorSupply {
    kCursorMonitor,  // not from the capturer: the X cursor monitor watches the same server
    kMetadata,       // from the capturer, beside the pictures (TakeCursor)
    kInPicture,      // drawn into the pictures already; nothing else to do
  };

  virtual ~ScreenCapturer() = default;

  // Opens the screen. False when it cannot be captured (failure() says why); Capture then
  // always fails.
  virtual bool Init() = 0;

  // The newest picture, or null when there is none. Valid until Release or the next Capture or
  // ScreenChanged, whichever comes first.
  virtual DesktopFrame* Capture() = 0;
  // The owner is done with the last picture; a source that lends its own buffers gets it back.
  virtual void Release() {}

  // True when the screen may have changed since the last Capture. `read_socket` false: the
  // caller just found wait_fd() quiet, so only what was already read is looked at.
  virtual bool ScreenChanged(bool read_socket = true) = 0;

  // A descriptor that becomes readable when the source reports something; -1 without one.
  virtual int wait_fd() const = 0;
  // Reports already read from wait_fd() and not yet handled.
  virtual bool events_queued() const = 0;

  // True once the source is gone for good (the X server went away, the desktop stopped the
  // sharing); Capture then always fails and the owner should stop asking. failure() says why.
  virtual bool lost() const = 0;
  virtual CaptureFailure failure() const = 0;

  virtual CursorSupply cursor_supply() const { return CursorSupply::kCursorMonitor; }
  // kMetadata: hands the cursor's news since the last call (a new shape, then the position
  // relative to the picture) to `callback` on the calling thread.
  virtual void TakeCursor(MouseCursorMonitor::Callback* /*callback*/) {}
};
