/*
 * Finds the rectangle to capture: the whole default screen, or the primary RandR monitor when
 * RandR 1.5 reports one. PrimaryRectCache subscribes to screen, CRTC and output changes and marks
 * its rectangle stale when they arrive. Get re-queries when stale or after kRefreshMs, so a layout
 * change is picked up even if an event is missed.
 */
#include "platform/x11_primary_output.h"

#include <X11/extensions/Xrandr.h>

DesktopRect QueryScreenRect(Display* display) {
  DesktopRect rect;
  // Without a display the default-constructed rectangle is returned.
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
  // XRRGetMonitors exists from RandR 1.5; an older server keeps the whole-screen rectangle.
  if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
    return rect;
  }
  int count = 0;
  // True asks for the active monitors only.
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return rect;
  for (int i = 0; i < count; ++i) {
    // Only a primary monitor with a positive size replaces the screen rectangle; with none, the
    // whole screen is kept.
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

PrimaryRectCache::PrimaryRectCache(Display* display) : display_(display) {
  int error_base = 0;
  if (display_ && XRRQueryExtension(display_, &randr_event_base_, &error_base)) {
    XRRSelectInput(display_, DefaultRootWindow(display_),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    // A negative base disables OnEvent, since no RandR events can arrive.
    randr_event_base_ = -1;
  }
}

void PrimaryRectCache::OnEvent(XEvent* event) {
  if (randr_event_base_ < 0) return;
  // ConfigureNotify is accepted too; XRRUpdateConfiguration needs such events to refresh Xlib's
  // screen size.
  if (event->type == randr_event_base_ + RRScreenChangeNotify ||
      event->type == randr_event_base_ + RRNotify || event->type == ConfigureNotify) {
    XRRUpdateConfiguration(event);  // keeps DisplayWidth/DisplayHeight current
    stale_ = true;
  }
}

void PrimaryRectCache::DrainEvents() {
  if (!display_) return;
  // Reads only events already queued or readable, so the loop does not block waiting for new ones.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    OnEvent(&event);
  }
}

DesktopRect PrimaryRectCache::Get(int64_t now_ms) {
  // When set, query_ replaces the cache and is asked on every call.
  if (query_) return query_(display_);
  // A clock that went backwards, now before the last query, also forces a fresh query instead of
  // serving a rectangle whose age cannot be measured.
  if (stale_ || now_ms - queried_at_ms_ >= kRefreshMs || now_ms < queried_at_ms_) {
    rect_ = QueryPrimaryRect(display_);
    queried_at_ms_ = now_ms;
    stale_ = false;
  }
  return rect_;
}
