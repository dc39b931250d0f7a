// X11ScreenCapturer: grabs the primary monitor of an X display as top-down BGRA pictures.
//
// Uses MIT-SHM (XShmGetImage of the root window over the primary monitor's rectangle) when the
// server offers it, plain XGetImage otherwise. The picture buffer is kept while the monitor's
// size stays the same and replaced when it changes. With the server's damage reports (DAMAGE
// extension) and MIT-SHM, a grab fetches only the rows the server reported as changed into the
// kept buffer, and the picture lists the changed rectangles; ScreenChanged tells, without a
// round trip, whether anything was reported at all. While a capturer lives, the screen saver and
// display power saving are suspended (XScreenSaverSuspend), as a projection needs the screen on.
//
// Threads: one thread at a time (the screen capture thread); the capturer has its own display
// connection. The cursor is not its business: the X cursor monitor watches the same server.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

#include <vector>

#include "platform/desktop_types.h"
#include "platform/screen_capturer.h"
#include "platform/x11_damage_tracker.h"
#include "platform/x11_primary_output.h"

class X11ScreenCapturer : public ScreenCapturer {
 public:
  // `display_name` null: $DISPLAY (used by Init()).
  explicit X11ScreenCapturer(const char* display_name = nullptr);
  ~X11ScreenCapturer() override;
  X11ScreenCapturer(const X11ScreenCapturer&) = delete;
  X11ScreenCapturer& operator=(const X11ScreenCapturer&) = delete;

  // Opens the display (null: $DISPLAY). False when it cannot be opened or has no 32-bit
  // true-colour format; Capture then always fails.
  bool Init(const char* display_name);
  bool Init() override;

  // Grabs the primary monitor. Returns the picture (valid until the next call), or null when the
  // capture failed (no display, empty monitor, the server refused the grab). The picture's
  // `updated` rectangles are what changed since the previous picture (the whole picture after a
  // size change, a failure, or without damage reports).
  DesktopFrame* Capture() override;

  // Reads the pending events; true when the screen may have changed since the last Capture
  // (always true without damage reports or before the first picture). `read_socket` false: the
  // caller knows the connection has nothing unread (it just waited on it), so only the events
  // already read are looked at, without a system call.
  bool ScreenChanged(bool read_socket = true) override;
  bool damage_available() const { return damage_ && damage_->available(); }
  // The display connection, for a caller that waits for its events; -1 without one.
  int connection_fd() const;
  // Events read from the connection and not yet handled.
  bool events_queued() const override;
  int wait_fd() const override { return connection_fd(); }
  bool lost() const override { return display_lost(); }
  CaptureFailure failure() const override;

  // Replaces the primary-monitor lookup (tests).
  void set_primary_rect_query(PrimaryRectQuery query);

  bool using_shm() const { return use_shm_; }
  // True once the X server connection is lost (the server went away); Capture then always
  // fails, and the owner should stop asking.
  bool display_lost() const;
  // The rectangle of the last capture, in root-window coordinates.
  DesktopRect last_rect() const { return rect_; }

 private:
  bool EnsureImage(int width, int height);
  void ReleaseImage();
  bool GrabInto(const DesktopRect& rect);
  // Grabs only the rows of `changed` (frame coordinates) into the kept SHM image.
  bool GrabRows(const DesktopRect& rect, const std::vector<DesktopRect>& changed);
  // The damage since the last grab, cut to `rect` and moved to frame coordinates; false when
  // the whole picture must be taken.
  bool TakeDamage(const DesktopRect& rect, std::vector<DesktopRect>* changed);
  void DrainEvents(bool read_socket = true);
  void UpdateDpi();

  Display* display_ = nullptr;
  Window root_ = 0;
  bool use_shm_ = false;
  bool suspended_saver_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_info_{};
  bool shm_attached_ = false;
  std::unique_ptr<PrimaryRectCache> primary_rect_;
  std::unique_ptr<X11DamageTracker> damage_;
  bool image_current_ = false;  // the kept image holds the screen as of the last grab
  PrimaryRectQuery pending_query_;  // placed before Init
  DesktopRect rect_;
  DesktopRect monitor_rect_;  // the primary monitor as the last grab found it
  DesktopFrame frame_;
  bool format_error_logged_ = false;
  const char* display_name_;
  bool init_failed_ = false;
};
