// PortalBus: a connection to the session bus (DBUS_SESSION_BUS_ADDRESS) for talking to
// xdg-desktop-portal, and the portal's request pattern: a call that names a `handle_token` is
// answered later by the Response signal of the Request object
// /org/freedesktop/portal/desktop/request/SENDER/TOKEN, where SENDER is this connection's unique
// name without its ':' and with '.' as '_'. The signal is subscribed to before the call, so an
// answer that comes at once is not missed.
//
// Threads: one thread at a time.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One entry of an a{sv} options dictionary: a string, object path, boolean or 32-bit value.
struct PortalOption {
  std::string key;
  char type = 's';  // 's', 'o', 'b' or 'u'
  std::string text;
  uint32_t number = 0;

  static PortalOption Text(std::string key, std::string value, char type = 's');
  static PortalOption Number(std::string key, uint32_t value, char type = 'u');
};

// What a Request's Response carried: its code (0 done, 1 the user cancelled, 2 ended otherwise)
// and the results this program reads (strings and object paths as text, numbers, the first
// stream's PipeWire node).
struct PortalResponse {
  bool answered = false;
  uint32_t code = 2;
  std::map<std::string, std::string> texts;
  std::map<std::string, uint32_t> numbers;
  bool has_stream = false;
  uint32_t stream_node = 0;
};

class PortalBus {
 public:
  static constexpr const char* kDestination = "org.freedesktop.portal.Desktop";
  static constexpr const char* kObject = "/org/freedesktop/portal/desktop";

  PortalBus();
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // Connects to the session bus; false (with error()) when there is none.
  bool Connect();
  sd_bus* bus() const { return bus_; }
  const std::string& error() const { return error_; }

  // A 32-bit property of an interface of the portal object; false when it cannot be read (no
  // portal, no such interface).
  bool ReadProperty(const char* interface, const char* name, uint32_t* value);

  // Calls `method` of `interface` with `session` (an object path; empty: none), `text`
  // (appended as a string when non-null) and the options, plus a fresh handle_token, and waits
  // up to `timeout_ms` for the Response. False (with error()) when the call failed or no
  // answer came.
  bool Request(const char* interface, const char* method, const std::string& session,
               const char* text, std::vector<PortalOption> options, int timeout_ms,
               PortalResponse* response);

  // A fresh token for handle_token and session_handle_token.
  std::string NewToken();

  // Appends an a{sv} dictionary to `message`.
  static int AppendOptions(sd_bus_message* message, const std::vector<PortalOption>& options);
  // Reads a Response signal's body into `response`; negative on malformed input.
  static int ReadResponse(sd_bus_message* message, PortalResponse* response);

 private:
  std::string RequestPath(const std::string& token) const;
  bool WaitFor(const PortalResponse& response, int timeout_ms);

  sd_bus* bus_ = nullptr;
  std::string error_;
  uint32_t serial_ = 0;
};
