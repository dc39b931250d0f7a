// A ScreenCast portal session opened before its stream starts, so that the user's answer, a
// refusal or a missing portal are known before any box is asked; the next PortalScreenCapturer
// of this process takes it instead of asking again.
//
// Threads: any; the slot has a lock. A session taken is used by one thread at a time.
#pragma once

#include <memory>

#include "platform/capture_failure.h"
#include "platform/screen_cast_portal.h"

// Before a desktop projection: can the chosen screen be captured? X11: the display
// (`display_name`, null: $DISPLAY) opens. The portal: its session is opened now and kept.
// kNone when it can.
CaptureFailureRecord PrepareScreenCapture(const char* display_name = nullptr);

// The kept session and its grant, or null when none is kept.
std::unique_ptr<ScreenCastPortal> TakePreparedScreenCast(ScreenCastGrant* grant);
