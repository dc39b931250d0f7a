/*
 * Drives the desktop's ScreenCast portal through its four requests in order: CreateSession,
 * SelectSources, Start and OpenPipeWireRemote. Each step runs only if the one before succeeded.
 * Any failing step stores a failure kind and message through Fail and returns false. The session
 * handle from the first step addresses the later three and is closed in the destructor unless the
 * portal already reported it closed. The PipeWire descriptor, node id and cursor mode are written
 * into the caller's grant, and a restore token from Start is saved for the next SelectSources.
 */
#include "platform/screen_cast_portal.h"

#include <fcntl.h>
#include <unistd.h>

#include "mmpcommon/sdk_log.h"
#include "platform/restore_token_store.h"

namespace {

constexpr const char* kNoPortal =
    "screen sharing needs xdg-desktop-portal with a ScreenCast backend for this desktop";
// Source type bit for a whole monitor, passed as "types" in SelectSources.
constexpr uint32_t kMonitor = 1;
// Persist mode value asking the portal to keep the user's choice until it is revoked.
constexpr uint32_t kPersistUntilRevoked = 2;
// persist_mode and restore_token came with version 4 of the interface.
constexpr uint32_t kPersistVersion = 4;

}  // namespace

// Tries the modes from most to least preferred and returns the first bit that is offered; for
// example, available 3 (hidden and embedded) gives 2 (embedded).
uint32_t ChooseCursorMode(uint32_t available) {
  for (uint32_t mode : {kCursorMetadata, kCursorEmbedded, kCursorHidden}) {
    if (available & mode) return mode;
  }
  return 0;
}

ScreenCastPortal::ScreenCastPortal() = default;

// The Closed subscription is dropped before anything else, so no later bus processing reaches this
// dying object; Close is sent only for a session that exists, was not reported closed, and has a
// connection.
ScreenCastPortal::~ScreenCastPortal() {
  sd_bus_slot_unref(closed_slot_);
  if (!session_.empty() && !closed_ && bus_.bus()) {
    sd_bus_call_method(bus_.bus(), PortalBus::kDestination, session_.c_str(),
                       "org.freedesktop.portal.Session", "Close", nullptr, nullptr, nullptr);
  }
}

bool ScreenCastPortal::Fail(CaptureFailure failure, const std::string& message) {
  failure_ = failure;
  message_ = message;
  return false;
}

// Folds the two ways a step can fail into one result: the call itself failed (bus error text), or
// the portal answered with a nonzero code, where 1 means the user refused in the dialog and any
// other code is reported with its number.
bool ScreenCastPortal::Answered(const char* step, bool called, const PortalResponse& response) {
  if (!called) return Fail(CaptureFailure::kPortalFailed, bus_.error());
  if (response.code == 0) return true;
  if (response.code == 1) {
    return Fail(CaptureFailure::kRefused, "the screen sharing was refused in the desktop's dialog");
  }
  return Fail(CaptureFailure::kPortalFailed,
              std::string("the portal ended ") + step + " (response " +
                  std::to_string(response.code) + ")");
}

bool ScreenCastPortal::Open(ScreenCastGrant* grant) {
  // No session bus, or no readable AvailableCursorModes property, means there is no usable
  // ScreenCast portal, and both report kNoPortal with the bus error attached.
  if (!bus_.Connect()) return Fail(CaptureFailure::kNoPortal, std::string(kNoPortal) + " (" +
                                                                   bus_.error() + ")");
  uint32_t modes = 0, version = 0;
  if (!bus_.ReadProperty(kInterface, "AvailableCursorModes", &modes)) {
    return Fail(CaptureFailure::kNoPortal, std::string(kNoPortal) + " (" + bus_.error() + ")");
  }
  // An unreadable version counts as 0, which keeps the persist options out of SelectSources.
  if (!bus_.ReadProperty(kInterface, "version", &version)) version = 0;
  grant->cursor_mode = ChooseCursorMode(modes);
  SDK_LOG_INFO("ScreenCast portal version %u, cursor modes %u: cursor mode %u", version, modes,
               grant->cursor_mode);
  // Short-circuiting stops at the first failed step, whose Fail has already set failure() and
  // message().
  return CreateSession() && SelectSources(grant->cursor_mode, version) && Start(grant) &&
         OpenRemote(grant);
}

bool ScreenCastPortal::CreateSession() {
  PortalResponse response;
  const bool called = bus_.Request(
      kInterface, "CreateSession", "", nullptr,
      {PortalOption::Text("session_handle_token", bus_.NewToken())}, kCallTimeoutMs, &response);
  if (!Answered("CreateSession", called, response)) return false;
  // Real portals give the handle as a string, the documentation as an object path: either is
  // read as text.
  session_ = response.texts["session_handle"];
  // The handle later serves as an object path for requests and the Closed match, so a missing or
  // malformed one is cleared and fails here.
  if (session_.empty() || !sd_bus_object_path_is_valid(session_.c_str())) {
    session_.clear();
    return Fail(CaptureFailure::kPortalFailed, "the portal gave no session handle");
  }
  // The match passes this object as userdata, so OnClosed can set closed_; the slot is released in
  // the destructor.
  sd_bus_match_signal(bus_.bus(), &closed_slot_, nullptr, session_.c_str(),
                      "org.freedesktop.portal.Session", "Closed", &ScreenCastPortal::OnClosed,
                      this);
  return true;
}

bool ScreenCastPortal::SelectSources(uint32_t cursor_mode, uint32_t version) {
  // "multiple" is sent as a boolean ('b') false, so the user picks exactly one monitor.
  std::vector<PortalOption> options = {PortalOption::Number("types", kMonitor),
                                       PortalOption::Number("multiple", 0, 'b')};
  // A zero mode means no offered mode was chosen, and the option is omitted.
  if (cursor_mode != 0) options.push_back(PortalOption::Number("cursor_mode", cursor_mode));
  // Persistence options exist only from version 4; the stored token is offered only when one was
  // saved before.
  if (version >= kPersistVersion) {
    options.push_back(PortalOption::Number("persist_mode", kPersistUntilRevoked));
    const std::string token = LoadScreenCastRestoreToken();
    if (!token.empty()) options.push_back(PortalOption::Text("restore_token", token));
  }
  PortalResponse response;
  const bool called = bus_.Request(kInterface, "SelectSources", session_, nullptr,
                                   std::move(options), kCallTimeoutMs, &response);
  return Answered("SelectSources", called, response);
}

bool ScreenCastPortal::Start(ScreenCastGrant* grant) {
  PortalResponse response;
  // Start uses the long user timeout, since the desktop may show its dialog and wait for the user.
  const bool called =
      bus_.Request(kInterface, "Start", session_, "", {}, kUserTimeoutMs, &response);
  if (!Answered("Start", called, response)) return false;
  // A successful answer without a stream still fails, because the node id is what the caller
  // connects to.
  if (!response.has_stream) return Fail(CaptureFailure::kPortalFailed, "the portal gave no stream");
  grant->node_id = response.stream_node;
  auto token = response.texts.find("restore_token");
  // A token comes only when the portal agreed to persist; saving it lets the next SelectSources
  // skip the dialog.
  if (token != response.texts.end()) SaveScreenCastRestoreToken(token->second);
  SDK_LOG_INFO("ScreenCast portal started: PipeWire node %u", grant->node_id);
  return true;
}

bool ScreenCastPortal::OpenRemote(ScreenCastGrant* grant) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus_.bus(), &call, PortalBus::kDestination,
                                         PortalBus::kObject, kInterface, "OpenPipeWireRemote");
  // Each bus step runs only while r is non-negative, so the first error skips the rest and falls
  // through to the cleanup below.
  if (r >= 0) r = sd_bus_message_append(call, "o", session_.c_str());
  if (r >= 0) r = PortalBus::AppendOptions(call, {});
  if (r >= 0) r = sd_bus_call(bus_.bus(), call, 0, &error, &reply);
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the reply: a copy of our own outlives it.
  if (r >= 0) grant->pipewire_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // The message is copied before sd_bus_error_free releases it; without a bus error the text is
  // "no descriptor".
  const std::string why = error.message ? error.message : "no descriptor";
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  // A failed duplicate leaves pipewire_fd negative and fails the step even when every bus call
  // succeeded.
  if (r < 0 || grant->pipewire_fd < 0) {
    return Fail(CaptureFailure::kPortalFailed, "OpenPipeWireRemote: " + why);
  }
  return true;
}

// Only sets the flag; returning 0 lets the bus carry on dispatching other handlers.
int ScreenCastPortal::OnClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
  static_cast<ScreenCastPortal*>(userdata)->closed_ = true;
  return 0;
}
