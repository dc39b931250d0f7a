/*
 * Chooses the screen source from three environment variables, in strict precedence: an explicit
 * LUMACAST_CAPTURE, then WAYLAND_DISPLAY, then XDG_SESSION_TYPE, with X11 as the fallback. Every
 * choice carries a readable reason that the environment wrapper logs.
 */
#include "platform/screen_source_choice.h"

#include <cstdlib>
#include <cstring>

#include "mmpcommon/sdk_log.h"

namespace {

// Null and empty both count as unset, so LUMACAST_CAPTURE="" falls through to detection instead of
// being invalid.
bool IsSet(const char* value) {
  return value && *value;
}

}  // namespace

ScreenSourceChoice ChooseScreenSource(const char* capture, const char* wayland_display,
                                      const char* session_type) {
  if (IsSet(capture)) {
    // Matching is exact and case-sensitive: "X11" or "Portal" gives kInvalid.
    if (std::strcmp(capture, "portal") == 0) {
      return {ScreenSource::kPortal, "LUMACAST_CAPTURE=portal"};
    }
    if (std::strcmp(capture, "x11") == 0) return {ScreenSource::kX11, "LUMACAST_CAPTURE=x11"};
    return {ScreenSource::kInvalid,
            std::string("LUMACAST_CAPTURE must be portal or x11, not \"") + capture + "\""};
  }
  // Any non-empty WAYLAND_DISPLAY selects the portal; for example "wayland-0" gives the reason
  // "WAYLAND_DISPLAY is set (wayland-0)".
  if (IsSet(wayland_display)) {
    return {ScreenSource::kPortal, std::string("WAYLAND_DISPLAY is set (") + wayland_display + ")"};
  }
  if (IsSet(session_type) && std::strcmp(session_type, "wayland") == 0) {
    return {ScreenSource::kPortal, "XDG_SESSION_TYPE is wayland"};
  }
  return {ScreenSource::kX11, "no Wayland session (neither WAYLAND_DISPLAY nor "
                              "XDG_SESSION_TYPE=wayland)"};
}

ScreenSourceChoice ChooseScreenSourceFromEnvironment() {
  ScreenSourceChoice choice =
      ChooseScreenSource(std::getenv("LUMACAST_CAPTURE"), std::getenv("WAYLAND_DISPLAY"),
                         std::getenv("XDG_SESSION_TYPE"));
  SDK_LOG_INFO("screen source: %s, because %s", ScreenSourceName(choice.source),
               choice.reason.c_str());
  return choice;
}

const char* ScreenSourceName(ScreenSource source) {
  switch (source) {
    case ScreenSource::kX11:
      return "X11";
    case ScreenSource::kPortal:
      return "ScreenCast portal";
    case ScreenSource::kInvalid:
      break;
  }
  return "none";
}
