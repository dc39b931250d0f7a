// The headless box's Qt part: an offscreen Qt application with the document view and nothing
// else. The headless box starts it only when a document projection comes (BoxApp's
// document_wanted), so a box that only receives streams runs no Qt at all.
//
// Threads: the program's main thread, which becomes the Qt interface thread.
#pragma once

#include <functional>

class BoxApp;

// Runs the Qt event loop, the document view attached to `app`, until `keep_running` (called
// every 30 ms on this thread, and the box's main-loop step) answers false.
int RunHeadlessScreen(BoxApp* app, const char* program, const std::function<bool()>& keep_running);
