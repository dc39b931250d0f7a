// The box's window (Qt Widgets): the TV screen. It shows the decoded picture with the cursor,
// scaled to the window with its aspect kept, and, while no picture comes, the box's home screen
// with its link codes and the machine's name, as a TV box shows it. A document projection
// covers it with the document view. When a projection ends the home screen comes back at once.
// Full screen, the pointer hides while nothing moves it; Escape or closing the window quits.
//
// It writes a "screen" line whenever what it shows changes: `shows` (`codes`, `picture` or
// `document`), `codes` (the codes on show, comma-separated), `width`, `height`.
//
// Threads: the Qt interface thread.
#pragma once

#include <functional>

class BoxApp;

// Runs the Qt event loop with the box's window until `keep_running` (called every 30 ms on the
// interface thread, and the box's main-loop step) answers false, the window is closed or
// Escape is pressed. The caller makes sure there is a display (Qt ends the process when it
// cannot open one).
int RunBoxWindow(BoxApp* app, const char* program, bool full_screen,
                 const std::function<bool()>& keep_running);
