// Which screen source a stream uses: LUMACAST_CAPTURE=portal or x11 says so; unset, the
// ScreenCast portal on a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland),
// where an X11 grab sees only the programs that run through XWayland, and X11 otherwise.
//
// Threads: any; plain functions of the environment.
#pragma once

#include <string>

enum class ScreenSource { kX11, kPortal, kInvalid };

struct ScreenSourceChoice {
  ScreenSource source = ScreenSource::kX11;
  std::string reason;  // why, for the log and for an error message
};

// The choice from the three variables' values (null: unset).
ScreenSourceChoice ChooseScreenSource(const char* capture, const char* wayland_display,
                                      const char* session_type);
// The choice from this process's environment, logged with its reason.
ScreenSourceChoice ChooseScreenSourceFromEnvironment();
const char* ScreenSourceName(ScreenSource source);
