/*
 * Captures the X display's root window through a System V shared-memory segment that the X server
 * also attaches (MIT-SHM). Open connects to the display, sizes an XImage to the default screen,
 * then creates, attaches and shares the segment. Each Grab refills that same image in place and
 * returns its data pointer. The destructor undoes only the steps that happened, in reverse order.
 */
#include "tools/pipewire_producer/x11_root_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

X11RootGrabber::~X11RootGrabber() {
  // The server's attachment is dropped before the image is destroyed and the local mapping is
  // removed.
  if (attached_) XShmDetach(display_, &segment_);
  if (image_) XDestroyImage(image_);
  if (segment_.shmaddr) shmdt(segment_.shmaddr);
  if (display_) XCloseDisplay(display_);
}

bool X11RootGrabber::Open(const char* display_name, std::string* error) {
  display_ = XOpenDisplay(display_name);
  if (!display_) {
    *error = "cannot open the X display";
    return false;
  }
  if (!XShmQueryExtension(display_)) {
    *error = "the X server has no MIT-SHM";
    return false;
  }
  int screen = DefaultScreen(display_);
  width_ = DisplayWidth(display_, screen);
  height_ = DisplayHeight(display_, screen);
  image_ =
      XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                      ZPixmap, nullptr, &segment_, width_, height_);
  // XShmCreateImage with null data only computes the layout; its bytes_per_line sizes the segment,
  // at least 7680 bytes a row for a screen 1920 pixels wide at 32 bits.
  if (!image_ || image_->bits_per_pixel != 32) {
    *error = "the root window is not 32 bits a pixel";
    return false;
  }
  segment_.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
  if (segment_.shmid < 0) {
    *error = "no shared memory segment";
    return false;
  }
  segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
  // Marked for removal at once: it goes when both sides have detached, even after a crash.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
    segment_.shmaddr = nullptr;
    *error = "cannot attach the shared memory segment";
    return false;
  }
  segment_.readOnly = False;
  attached_ = XShmAttach(display_, &segment_);
  // XSync waits until the server has handled the attach request before Open reports success.
  XSync(display_, False);
  if (!attached_) *error = "the X server cannot attach the shared memory segment";
  return attached_;
}

const uint8_t* X11RootGrabber::Grab() {
  // Grab returns null until Open has fully succeeded.
  if (!attached_) return nullptr;
  if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes)) return nullptr;
  return reinterpret_cast<const uint8_t*>(image_->data);
}
