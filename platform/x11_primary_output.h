// The rectangle of the primary monitor on an X display, in root-window coordinates.
#pragma once

#include <X11/Xlib.h>

#include <functional>

#include "platform/desktop_types.h"

// Uses the XRandR monitor list (the monitor flagged primary; when none is flagged, the whole
// screen). Falls back to the whole screen when XRandR is missing. Empty when the display is
// null. Thread: the caller must be the only user of `display` during the call.
DesktopRect QueryPrimaryRect(Display* display);

// The whole screen of the display's default root window.
DesktopRect QueryScreenRect(Display* display);

// Where the primary monitor is; QueryPrimaryRect unless a test places it elsewhere (the test
// server has a single fixed output).
using PrimaryRectQuery = std::function<DesktopRect(Display*)>;
