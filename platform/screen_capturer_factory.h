// Makes the screen capturer a choice names. Threads: any.
#pragma once

#include <memory>

#include "platform/screen_capturer.h"
#include "platform/screen_source_choice.h"

// `display_name` (null: $DISPLAY) is the X display of the X11 source. An invalid choice gives
// null and records the failure.
std::unique_ptr<ScreenCapturer> CreateScreenCapturer(const ScreenSourceChoice& choice,
                                                     const char* display_name);
