// PortalTestClient: the client side of the ScreenCast portal's calls, written plainly on sd-bus,
// for tests of the stand-in portal: each call's Request answers through its Response signal,
// which the client subscribes to before it calls (the handle is known from the token). Used on
// one thread; it waits by processing the bus.
#pragma once

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/platform/portal_child_process.h"

namespace portal_test {

// What a Response carried that the tests look at.
struct PortalResponse {
  // Set only by OnResponse once a Response was parsed; stays false when the call failed or no
  // Response came in time.
  bool arrived = false;
  // 99 is the value when no Response arrived, so a missing answer never reads as success (0) or as
  // 1.
  uint32_t code = 99;
  std::string session_handle;
  // Taken from the variant's signature in ReadSessionHandle.
  char session_handle_type = 0;  // 's' or 'o'
  // Stays -1 when the Response had no streams entry.
  int node_id = -1;              // the first stream's node
  std::string restore_token;
};

class PortalTestClient {
 public:
  explicit PortalTestClient(const std::string& bus_address) {
    if (sd_bus_new(&bus_) < 0) return;
    sd_bus_set_address(bus_, bus_address.c_str());
    // Makes the connection send Hello, which gives it the unique name read below.
    sd_bus_set_bus_client(bus_, 1);
    // On any failure connected_ stays false; the bus object is still released by the destructor.
    if (sd_bus_start(bus_) < 0) return;
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_, &unique) < 0) return;
    sender_ = unique + 1;  // ":1.5" is "1_5" in handles
    for (char& c : sender_) c = c == '.' ? '_' : c;
    connected_ = true;
  }
  ~PortalTestClient() {
    // closed_slot_ is set only by WatchClosed; unreferencing it removes that match.
    if (closed_slot_) sd_bus_slot_unref(closed_slot_);
    // Sends anything still queued before the connection is closed and freed.
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  PortalTestClient(const PortalTestClient&) = delete;
  PortalTestClient& operator=(const PortalTestClient&) = delete;

  bool connected() const { return connected_; }
  // The last D-Bus error of a call, empty when the call was answered.
  const std::string& call_error() const { return call_error_; }

  // Reads a 'u' property; on failure returns 0 with call_error() set, so a real 0 is told apart
  // only by call_error().
  uint32_t Property(const char* interface, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    uint32_t value = 0;
    call_error_.clear();
    if (sd_bus_get_property_trivial(bus_, kPortal, kPath, interface, name, &error, 'u', &value) < 0)
      call_error_ = error.message ? error.message : "no answer";
    sd_bus_error_free(&error);
    return value;
  }

  PortalResponse CreateSession() {
    // Built from calls_ before Call increments it, so the first CreateSession uses session token
    // test_session0 with request token test1.
    std::string session_token = "test_session" + std::to_string(calls_);
    return Call("CreateSession", [&](sd_bus_message* m, const char* token) {
      // In sd-bus's append the 2 is the number of dictionary entries that follow; SelectSources
      // passes 5 and Start 1 the same way.
      return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token,
                                   "session_handle_token", "s", session_token.c_str());
    });
  }

  PortalResponse SelectSources(const std::string& session, uint32_t cursor_mode,
                               uint32_t persist_mode, const std::string& restore_token = "") {
    return Call("SelectSources", [&](sd_bus_message* m, const char* token) {
      // types 1 asks for monitors in the ScreenCast spec.
      return sd_bus_message_append(m, "oa{sv}", session.c_str(), 5, "handle_token", "s", token,
                                   "types", "u", 1u, "cursor_mode", "u", cursor_mode,
                                   "persist_mode", "u", persist_mode, "restore_token", "s",
                                   restore_token.c_str());
    });
  }

  PortalResponse Start(const std::string& session) {
    return Call("Start", [&](sd_bus_message* m, const char* token) {
      // The empty string is the parent window: there is none.
      return sd_bus_message_append(m, "osa{sv}", session.c_str(), "", 1, "handle_token", "s",
                                   token);
    });
  }

  // The PipeWire descriptor (the caller's to close), or -1.
  int OpenPipeWireRemote(const std::string& session) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    // A plain method call: unlike the other ScreenCast calls, no Request or Response signal is
    // involved.
    if (sd_bus_call_method(bus_, kPortal, kPath, kScreenCast, "OpenPipeWireRemote", &error, &reply,
                           "oa{sv}", session.c_str(), 0) >= 0 &&
        sd_bus_message_read(reply, "h", &fd) >= 0) {
      // Duplicated with close-on-exec to a number of 3 or above, because the descriptor read from
      // reply is freed with it below; fcntl gives -1 if it fails.
      fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the message owns its descriptor
    } else {
      call_error_ = error.message ? error.message : "no answer";
      fd = -1;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return fd;
  }

  // Asks the portal to keep the session awake; returns the request's handle (empty on failure),
  // which CloseRequest() ends.
  std::string Inhibit(uint32_t flags) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* handle = nullptr;
    std::string result;
    call_error_.clear();
    if (sd_bus_call_method(bus_, kPortal, kPath, "org.freedesktop.portal.Inhibit", "Inhibit",
                           &error, &reply, "sua{sv}", "", flags, 1, "reason", "s",
                           "projecting") >= 0 &&
        sd_bus_message_read(reply, "o", &handle) >= 0 && handle)
      result = handle;
    else
      call_error_ = error.message ? error.message : "no answer";
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
  }

  bool CloseRequest(const std::string& handle) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Calls Close on the request object itself, whose path is the handle Inhibit returned.
    bool closed = sd_bus_call_method(bus_, kPortal, handle.c_str(),
                                     "org.freedesktop.portal.Request", "Close", &error, nullptr,
                                     "") >= 0;
    sd_bus_error_free(&error);
    return closed;
  }

  // Listens for the session's Closed signal (see closed()).
  void WatchClosed(const std::string& session) {
    // The flag is only set by OnClosed once bus messages are processed, for example by
    // ProcessUntil.
    sd_bus_match_signal(bus_, &closed_slot_, kPortal, session.c_str(),
                        "org.freedesktop.portal.Session", "Closed", OnClosed, &closed_);
  }
  bool closed() const { return closed_; }

  // Processes the bus until `done` holds or `timeout_ms` passed.
  template <typename Done>
  bool ProcessUntil(Done done, int timeout_ms) {
    long deadline = MonotonicMs() + timeout_ms;
    while (!done()) {
      long left = deadline - MonotonicMs();
      if (left <= 0) return false;
      // Returns > 0 after handling a message, so the loop tries again at once; 0 means nothing is
      // pending.
      int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) return false;
      // sd_bus_wait takes microseconds, hence the remaining milliseconds times 1000.
      if (processed == 0) sd_bus_wait(bus_, static_cast<uint64_t>(left) * 1000);
    }
    return true;
  }

 private:
  static constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

  template <typename AppendArguments>
  PortalResponse Call(const char* method, AppendArguments append) {
    PortalResponse response;
    // ++calls_ gives each call a fresh token, so a Response for an earlier request path never
    // matches this one.
    std::string token = "test" + std::to_string(++calls_);
    // The request path the portal builds from the sender part of the unique name and handle_token,
    // for example .../request/1_5/test3.
    std::string handle = "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
    sd_bus_slot* slot = nullptr;
    // Subscribed before the call so a Response sent before or together with the method reply is
    // not missed.
    sd_bus_match_signal(bus_, &slot, kPortal, handle.c_str(), "org.freedesktop.portal.Request",
                        "Response", OnResponse, &response);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    call_error_.clear();
    sd_bus_message_new_method_call(bus_, &call, kPortal, kPath, kScreenCast, method);
    // The method call times out after 10000000 microseconds, 10 s.
    if (append(call, token.c_str()) < 0 || sd_bus_call(bus_, call, 10000000, &error, &reply) < 0)
      call_error_ = error.message ? error.message : "no answer";
    else
      ProcessUntil([&] { return response.arrived; }, 10000);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    // Unreferencing the slot removes the match, so OnResponse cannot write into the local response
    // after Call returns.
    sd_bus_slot_unref(slot);
    return response;
  }

  // data is &closed_, given by WatchClosed.
  static int OnClosed(sd_bus_message*, void* data, sd_bus_error*) {
    *static_cast<bool*>(data) = true;
    return 0;
  }

  static int OnResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* response = static_cast<PortalResponse*>(data);
    // An unreadable code leaves arrived false and the rest of the message unread.
    if (sd_bus_message_read(m, "u", &response->code) < 0) return 0;
    sd_bus_message_enter_container(m, 'a', "{sv}");
    // Walks each dictionary entry; keys not used by the tests are skipped.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      std::string name = key ? key : "";
      if (name == "session_handle") {
        ReadSessionHandle(m, response);
      } else if (name == "streams") {
        ReadFirstNode(m, response);
      } else if (name == "restore_token") {
        const char* token = nullptr;
        if (sd_bus_message_read(m, "v", "s", &token) >= 0 && token) response->restore_token = token;
      } else {
        sd_bus_message_skip(m, "v");
      }
      // Leaves the entry, whichever branch read or skipped its variant.
      sd_bus_message_exit_container(m);
    }
    response->arrived = true;
    return 0;
  }

  static void ReadSessionHandle(sd_bus_message* m, PortalResponse* response) {
    char type = 0;
    const char* contents = nullptr;
    // Peeks at the variant's contents signature, so both a string and an object path can be read
    // as the handle.
    sd_bus_message_peek_type(m, &type, &contents);
    const char* handle = nullptr;
    if (contents && (contents[0] == 's' || contents[0] == 'o') &&
        sd_bus_message_read(m, "v", contents, &handle) >= 0 && handle) {
      response->session_handle = handle;
      response->session_handle_type = contents[0];
    } else {
      sd_bus_message_skip(m, "v");
    }
  }

  static void ReadFirstNode(sd_bus_message* m, PortalResponse* response) {
    uint32_t node = 0;
    // Enters variant, array and the first stream's struct in turn and reads its node id.
    if (sd_bus_message_enter_container(m, 'v', "a(ua{sv})") > 0 &&
        sd_bus_message_enter_container(m, 'a', "(ua{sv})") > 0 &&
        sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0 &&
        sd_bus_message_read(m, "u", &node) >= 0) {
      response->node_id = static_cast<int>(node);
      // Skips the first stream's properties, leaves its struct, skips the remaining streams and
      // leaves the array and the variant.
      sd_bus_message_skip(m, "a{sv}");
      sd_bus_message_exit_container(m);
      sd_bus_message_skip(m, nullptr);  // further streams
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
    }
  }

  sd_bus* bus_ = nullptr;
  bool connected_ = false;
  std::string sender_;
  std::string call_error_;
  // Counts the calls made through Call, numbering their tokens.
  int calls_ = 0;
  sd_bus_slot* closed_slot_ = nullptr;
  bool closed_ = false;
};

}  // namespace portal_test
