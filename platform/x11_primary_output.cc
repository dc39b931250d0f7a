#include "platform/x11_primary_output.h"

#include <X11/extensions/Xrandr.h>

DesktopRect QueryScreenRect(Display* display) {
  DesktopRect rect;
  if (!display) return rect;
  int screen = DefaultScreen(display);
  rect.width = DisplayWidth(display, screen);
  rect.height = DisplayHeight(display, screen);
  return rect;
}

DesktopRect QueryPrimaryRect(Display* display) {
  DesktopRect rect = QueryScreenRect(display);
  if (!display) return rect;
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return rect;
  int major = 0, minor = 0;
  if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
    return rect;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return rect;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary && monitors[i].width > 0 && monitors[i].height > 0) {
      rect.left = monitors[i].x;
      rect.top = monitors[i].y;
      rect.width = monitors[i].width;
      rect.height = monitors[i].height;
      break;
    }
  }
  XRRFreeMonitors(monitors);
  return rect;
}
