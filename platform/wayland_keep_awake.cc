/*
 * Holds one idle inhibition on a session bus, trying the desktop portal's Inhibit first and the
 * ScreenSaver interface second. Start always calls Stop first, so only one inhibition is ever
 * held. The way that succeeded selects the release in Stop: closing the portal's request object,
 * or UnInhibit with the saved cookie.
 */
#include "platform/wayland_keep_awake.h"

#include "mmpcommon/sdk_log.h"
#include "platform/portal_bus.h"

namespace {

// Inhibit flag value for idle, the only flag requested.
constexpr uint32_t kInhibitIdle = 8;
constexpr const char* kReason = "a projection shows this screen";

}  // namespace

WaylandKeepAwake::Way WaylandKeepAwake::Start(sd_bus* bus) {
  // Lifts any earlier inhibition first, so a repeated Start never leaves two.
  Stop();
  bus_ = bus;
  // With a null bus, way_ is still kNone after Stop, and that is what is returned.
  if (!bus_) return way_;
  if (InhibitThroughPortal()) {
    way_ = Way::kPortal;
  } else if (InhibitThroughScreenSaver()) {
    way_ = Way::kScreenSaver;
  } else {
    SDK_LOG_INFO("no inhibit interface on the session bus: the screen may blank meanwhile");
  }
  return way_;
}

bool WaylandKeepAwake::InhibitThroughPortal() {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, PortalBus::kDestination, PortalBus::kObject,
                                         "org.freedesktop.portal.Inhibit", "Inhibit");
  // The empty string is the parent window identifier, followed by the flags.
  if (r >= 0) r = sd_bus_message_append(call, "su", "", kInhibitIdle);
  if (r >= 0) {
    r = PortalBus::AppendOptions(call, {PortalOption::Text("reason", kReason),
                                        PortalOption::Text("handle_token", "lumacast_awake")});
  }
  if (r >= 0) r = sd_bus_call(bus_, call, 0, nullptr, &reply);
  const char* handle = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "o", &handle);
  // The portal's reply is the request object path; Stop closes that path to lift the inhibition.
  if (r >= 0 && handle) request_ = handle;
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  if (r >= 0) SDK_LOG_INFO("the screen is kept on through the portal's Inhibit");
  return r >= 0;
}

bool WaylandKeepAwake::InhibitThroughScreenSaver() {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "Inhibit", nullptr, &reply, "ss",
                             "lumacast", kReason);
  // The cookie is what UnInhibit needs later to lift this inhibition.
  if (r >= 0) r = sd_bus_message_read(reply, "u", &cookie_);
  sd_bus_message_unref(reply);
  if (r >= 0) SDK_LOG_INFO("the screen is kept on through the session's screen saver");
  return r >= 0;
}

void WaylandKeepAwake::Stop() {
  // A portal inhibition whose handle could not be read has nothing to close and is only forgotten.
  if (way_ == Way::kPortal && !request_.empty()) {
    sd_bus_call_method(bus_, PortalBus::kDestination, request_.c_str(),
                       "org.freedesktop.portal.Request", "Close", nullptr, nullptr, nullptr);
  } else if (way_ == Way::kScreenSaver) {
    sd_bus_call_method(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", "UnInhibit", nullptr, nullptr, "u", cookie_);
  }
  // Resets all state, so a second Stop, or the destructor after Stop, sends nothing.
  way_ = Way::kNone;
  request_.clear();
  bus_ = nullptr;
}
