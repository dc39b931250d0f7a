/*
 * Records X protocol errors for the lifetime of each trap, through a process-wide handler swapped
 * in by the constructor and restored by the destructor. A lock held for that whole lifetime
 * serializes traps across threads.
 */
#include "platform/x11_error_trap.h"

#include <mutex>

namespace {

std::recursive_mutex g_trap_mutex;
int g_error_code = 0;

int RecordError(Display*, XErrorEvent* event) {
  // Only the first error since the trap began is kept; later ones are dropped.
  if (g_error_code == 0) g_error_code = event->error_code;
  return 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  g_trap_mutex.lock();
  g_error_code = 0;
  previous_ = XSetErrorHandler(&RecordError);
}

X11ErrorTrap::~X11ErrorTrap() {
  XSetErrorHandler(previous_);
  g_trap_mutex.unlock();
}

int X11ErrorTrap::Sync() {
  XSync(display_, False);
  return g_error_code;
}

int X11ErrorTrap::error_code() const {
  return g_error_code;
}
