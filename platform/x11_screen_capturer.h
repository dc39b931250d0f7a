// X11ScreenCapturer: grabs the primary monitor of an X display as top-down BGRA pictures.
//
// Uses MIT-SHM (XShmGetImage of the root window over the primary monitor's rectangle) when the
// server offers it, plain XGetImage otherwise. The picture buffer is kept while the monitor's
// size stays the same and replaced when it changes. While a capturer lives, the screen saver and
// display power saving are suspended (XScreenSaverSuspend), as a projection needs the screen on.
//
// Threads: one thread at a time (the screen capture thread); the capturer has its own display
// connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

#include "platform/desktop_types.h"
#include "platform/x11_primary_output.h"

class X11ScreenCapturer {
 public:
  X11ScreenCapturer();
  ~X11ScreenCapturer();
  X11ScreenCapturer(const X11ScreenCapturer&) = delete;
  X11ScreenCapturer& operator=(const X11ScreenCapturer&) = delete;

  // Opens the display (null: $DISPLAY). False when it cannot be opened or has no 32-bit
  // true-colour format; Capture then always fails.
  bool Init(const char* display_name = nullptr);

  // Grabs the primary monitor. Returns the picture (valid until the next call), or null when the
  // capture failed (no display, empty monitor, the server refused the grab).
  DesktopFrame* Capture();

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
  void UpdateDpi();

  Display* display_ = nullptr;
  Window root_ = 0;
  bool use_shm_ = false;
  bool suspended_saver_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_info_{};
  bool shm_attached_ = false;
  std::unique_ptr<PrimaryRectCache> primary_rect_;
  PrimaryRectQuery pending_query_;  // placed before Init
  DesktopRect rect_;
  DesktopFrame frame_;
  bool format_error_logged_ = false;
};
