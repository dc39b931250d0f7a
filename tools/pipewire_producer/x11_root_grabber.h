// X11RootGrabber: the pictures of an X display's root window (MIT-SHM), for a producer that shows
// what an X server shows. Used on one thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <string>

class X11RootGrabber {
 public:
  X11RootGrabber() = default;
  ~X11RootGrabber();
  X11RootGrabber(const X11RootGrabber&) = delete;
  X11RootGrabber& operator=(const X11RootGrabber&) = delete;

  // Opens `display_name` (null: $DISPLAY) and its shared-memory image; false with `error` set
  // when the display or MIT-SHM is missing or the root window is not 32 bits a pixel.
  bool Open(const char* display_name, std::string* error);
  // Grabs the root window; top-down BGRA rows `stride()` bytes apart, or null on failure.
  const uint8_t* Grab();

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return image_ ? image_->bytes_per_line : 0; }

 private:
  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  int width_ = 0;
  int height_ = 0;
};
