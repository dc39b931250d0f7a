// Display connections that survive the X server going away.
//
// Xlib's default reaction to a lost server connection (an I/O error: the server was killed, the
// session ended) is to end the process. A connection opened here is watched instead: when its
// I/O error comes, it is marked lost, one log line says so, and Xlib's calls on it fail from
// then on without blocking, so the capture loop that owns it can see it and end. Connections
// opened elsewhere keep Xlib's default.
//
// Threads: any thread; each Display is used by one thread at a time, as Xlib wants.
#pragma once

#include <X11/Xlib.h>

// XOpenDisplay (null: $DISPLAY) with the lost-connection handling installed; null on failure.
Display* OpenWatchedDisplay(const char* display_name);
// Whether the server connection of a display opened by OpenWatchedDisplay was lost.
bool IsDisplayLost(Display* display);
// XCloseDisplay, forgetting the display (also after it was lost).
void CloseWatchedDisplay(Display* display);
