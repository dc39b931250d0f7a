#include "platform/x11_display.h"

#include <mutex>
#include <set>

#include "mmpcommon/sdk_log.h"

namespace {

// Recursive: the I/O error handler can run inside XCloseDisplay, on the thread that holds it.
std::recursive_mutex g_mutex;
std::set<Display*> g_watched;  // guarded by g_mutex
std::set<Display*> g_lost;     // guarded by g_mutex
XIOErrorHandler g_previous = nullptr;
std::once_flag g_install_once;

// Runs on the thread whose Xlib call met the I/O error, for every display of the process.
int OnIoError(Display* display) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (g_watched.count(display) != 0) {
      if (g_lost.insert(display).second) {
        SDK_LOG_ERR("X server connection lost (%s): screen capture stops",
                    DisplayString(display));
      }
      return 0;  // then the display's exit handler runs, which returns too
    }
  }
  // Not ours: Xlib's previous handler decides (its default ends the process).
  return g_previous != nullptr ? g_previous(display) : 0;
}

// Xlib calls this after the I/O error handler returned; its default ends the process. Returning
// leaves the display in its error state, where every call fails at once.
void KeepRunning(Display*, void*) {}

}  // namespace

Display* OpenWatchedDisplay(const char* display_name) {
  std::call_once(g_install_once, [] { g_previous = XSetIOErrorHandler(&OnIoError); });
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_watched.insert(display);
  }
  XSetIOErrorExitHandler(display, &KeepRunning, nullptr);
  return display;
}

bool IsDisplayLost(Display* display) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_lost.count(display) != 0;
}

void CloseWatchedDisplay(Display* display) {
  if (display == nullptr) return;
  // Held across the close: once it is freed, another thread's XOpenDisplay may get the same
  // address, and its entry must not be the one erased here.
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  XCloseDisplay(display);
  g_watched.erase(display);
  g_lost.erase(display);
}
