// Scoped catcher of X protocol errors. Xlib's default handler ends the process on any error, and
// a screen grab can fail for ordinary reasons (the screen shrank between two requests, the server
// refused a shared-memory segment). While a trap lives, errors are recorded instead.
//
// Threads: traps on different threads are serialized by a process-wide lock, since the Xlib error
// handler is process-wide.
#pragma once

#include <X11/Xlib.h>

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Flushes the requests made so far and returns the first error code they caused (0: none).
  int Sync();
  // The first error code seen so far, without a round trip.
  int error_code() const;

 private:
  Display* display_;
  XErrorHandler previous_;
};
