/*
 * Talks to the desktop portal over its own sd-bus connection to the session bus: Connect opens the
 * connection, ReadProperty fetches one 32-bit property, and Request runs the portal's
 * request/response exchange. Request subscribes to the Response signal on a path derived from a
 * fresh token, sends the method call with that token added as handle_token, then pumps the bus in
 * WaitFor until OnResponse marks the caller's PortalResponse answered. ReadResponse, ReadEntry and
 * ReadStreams parse the signal body (a code, then an a{sv} of results) into that struct, and
 * AppendOptions builds the outgoing a{sv}. Failures are kept as text in error_.
 */
#include "platform/portal_bus.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Owns one message reference and drops it when the scope ends, so each return path of Request
// releases both the call and the reply.
struct MessageRef {
  sd_bus_message* message = nullptr;
  ~MessageRef() { sd_bus_message_unref(message); }
};

// Holds a bus error and frees it at scope end; Text picks the most specific description: the
// message, else the error name, else strerror of the negated sd-bus result.
struct ErrorRef {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~ErrorRef() { sd_bus_error_free(&error); }
  std::string Text(int result) const {
    if (error.message) return error.message;
    if (error.name) return error.name;
    return std::strerror(-result);
  }
};

// Reads one basic value whose type is the first character of `contents` ('s' or 'o'); `text` is
// overwritten only when the read succeeded and produced a value.
int ReadText(sd_bus_message* message, const char* contents, std::string* text) {
  const char* value = nullptr;
  int r = sd_bus_message_read_basic(message, contents[0], &value);
  if (r >= 0 && value) *text = value;
  return r;
}

// streams a(ua{sv}): the first stream's node.
int ReadStreams(sd_bus_message* message, PortalResponse* response) {
  int r = sd_bus_message_enter_container(message, 'a', "(ua{sv})");
  if (r < 0) return r;
  // Each struct's node id is read and its property dictionary skipped; every stream is walked so
  // the read position ends past the array, but has_stream keeps only the first node seen.
  while ((r = sd_bus_message_enter_container(message, 'r', "ua{sv}")) > 0) {
    uint32_t node = 0;
    if ((r = sd_bus_message_read(message, "u", &node)) < 0) return r;
    if ((r = sd_bus_message_skip(message, "a{sv}")) < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    if (!response->has_stream) {
      response->has_stream = true;
      response->stream_node = node;
    }
  }
  // A negative result from entering the next struct ends the loop here; zero means the array is
  // exhausted.
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

// Parses one dict entry, a key then a variant: strings and object paths go to texts[key], 'u'
// values to numbers[key], a "streams" array to ReadStreams, and any other variant is skipped so
// the next entry stays readable. A repeated key overwrites the earlier value; a non-variant after
// the key gives -EBADMSG.
int ReadEntry(sd_bus_message* message, PortalResponse* response) {
  const char* key = nullptr;
  int r = sd_bus_message_read(message, "s", &key);
  if (r < 0) return r;
  char type = 0;
  const char* contents = nullptr;
  if ((r = sd_bus_message_peek_type(message, &type, &contents)) < 0) return r;
  if (type != 'v' || !contents) return -EBADMSG;
  const std::string name = key ? key : "";
  if ((r = sd_bus_message_enter_container(message, 'v', contents)) < 0) return r;
  if (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0) {
    r = ReadText(message, contents, &response->texts[name]);
  } else if (std::strcmp(contents, "u") == 0) {
    r = sd_bus_message_read(message, "u", &response->numbers[name]);
  } else if (name == "streams" && std::strcmp(contents, "a(ua{sv})") == 0) {
    r = ReadStreams(message, response);
  } else {
    r = sd_bus_message_skip(message, contents);
  }
  if (r < 0) return r;
  // Leaves the variant; ReadResponse then leaves the enclosing dict entry.
  return sd_bus_message_exit_container(message);
}

// Signal handler that Request registers with the caller's PortalResponse as userdata. A malformed
// body forces code 2 while keeping what was already parsed, and answered is set in every case so
// WaitFor stops.
int OnResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* response = static_cast<PortalResponse*>(userdata);
  if (PortalBus::ReadResponse(message, response) < 0) response->code = 2;
  response->answered = true;
  return 0;
}

}  // namespace

// `type` should be 's' or 'o': AppendOptions sends `text` only for those types and sends `number`
// for any other.
PortalOption PortalOption::Text(std::string key, std::string value, char type) {
  PortalOption option;
  option.key = std::move(key);
  option.type = type;
  option.text = std::move(value);
  return option;
}

// With type 'b', AppendOptions sends this as a boolean whose 32-bit wire value is `value`.
PortalOption PortalOption::Number(std::string key, uint32_t value, char type) {
  PortalOption option;
  option.key = std::move(key);
  option.type = type;
  option.number = value;
  return option;
}

PortalBus::PortalBus() = default;

PortalBus::~PortalBus() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

// Builds the connection by hand from DBUS_SESSION_BUS_ADDRESS and marks it a bus client, so
// starting it registers with the bus and gets a unique name, which RequestPath needs. On any
// failed step the half-built bus is released and bus_ reset to null.
bool PortalBus::Connect() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    error_ = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return false;
  }
  int r = sd_bus_new(&bus_);
  if (r >= 0) r = sd_bus_set_address(bus_, address);
  if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
  if (r >= 0) r = sd_bus_start(bus_);
  if (r < 0) {
    error_ = std::string("cannot reach the session bus: ") + std::strerror(-r);
    if (bus_) sd_bus_unref(bus_);
    bus_ = nullptr;
    return false;
  }
  return true;
}

// Reads a 'u' property of the portal object; on failure error_ takes the bus error's text.
bool PortalBus::ReadProperty(const char* interface, const char* name, uint32_t* value) {
  ErrorRef error;
  const int r = sd_bus_get_property_trivial(bus_, kDestination, kObject, interface, name,
                                            &error.error, 'u', value);
  if (r < 0) error_ = error.Text(r);
  return r >= 0;
}

// Joins the process id with a per-connection counter (pre-incremented, so the first is 1), keeping
// tokens distinct across calls and processes: pid 4242 on its third call ends in "4242_3".
std::string PortalBus::NewToken() {
  return "lumacast" + std::to_string(getpid()) + "_" + std::to_string(++serial_);
}

// Predicts where the portal will publish this request: a unique name ":1.42" becomes "1_42",
// giving kObject + "/request/1_42/" + token. Without a unique name the sender part is empty.
std::string PortalBus::RequestPath(const std::string& token) const {
  const char* unique = nullptr;
  sd_bus_get_unique_name(bus_, &unique);
  std::string sender = unique ? unique : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kObject) + "/request/" + sender + "/" + token;
}

// Writes an a{sv} array of dict entries, each a key followed by a variant whose one-character
// signature is the option's type. r is checked at the top of each pass, so the first failure stops
// further appends and is returned; the two closes end the variant and then the entry.
int PortalBus::AppendOptions(sd_bus_message* message, const std::vector<PortalOption>& options) {
  int r = sd_bus_message_open_container(message, 'a', "{sv}");
  for (const PortalOption& option : options) {
    if (r < 0) return r;
    const char signature[2] = {option.type, '\0'};
    r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", option.key.c_str());
    if (r >= 0) r = sd_bus_message_open_container(message, 'v', signature);
    if (r >= 0) {
      if (option.type == 's' || option.type == 'o') {
        r = sd_bus_message_append_basic(message, option.type, option.text.c_str());
      } else {
        const uint32_t value = option.number;  // 'b' is 32 bits on the bus too
        r = sd_bus_message_append_basic(message, option.type, &value);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_close_container(message);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(message);
}

// Expects the Response layout: a uint32 code, then the results dictionary walked entry by entry.
// The code is read first, so a body that breaks later still carries it, and response may be partly
// filled on failure.
int PortalBus::ReadResponse(sd_bus_message* message, PortalResponse* response) {
  int r = sd_bus_message_read(message, "u", &response->code);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0) return r;
  while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    if ((r = ReadEntry(message, response)) < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

// The match is added before the call so a Response sent right after the reply is not missed. The
// handle_token option goes into this function's own copy of options. The slot is released on every
// return, so no later signal writes into response after Request returns.
bool PortalBus::Request(const char* interface, const char* method, const std::string& session,
                        const char* text, std::vector<PortalOption> options, int timeout_ms,
                        PortalResponse* response) {
  *response = PortalResponse{};
  const std::string token = NewToken();
  std::string path = RequestPath(token);
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(bus_, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                              "Response", OnResponse, response);
  if (r < 0) {
    error_ = std::string("cannot subscribe to the portal's answer: ") + std::strerror(-r);
    return false;
  }
  options.push_back(PortalOption::Text("handle_token", token));
  MessageRef call, reply;
  ErrorRef error;
  r = sd_bus_message_new_method_call(bus_, &call.message, kDestination, kObject, interface,
                                     method);
  if (r >= 0 && !session.empty()) r = sd_bus_message_append(call.message, "o", session.c_str());
  if (r >= 0 && text) r = sd_bus_message_append(call.message, "s", text);
  if (r >= 0) r = AppendOptions(call.message, options);
  // Timeout 0 uses the bus's default call timeout; timeout_ms bounds only the wait for the
  // Response signal.
  if (r >= 0) r = sd_bus_call(bus_, call.message, 0, &error.error, &reply.message);
  const char* handle = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply.message, "o", &handle);
  if (r < 0) {
    error_ = std::string(method) + ": " + error.Text(r);
    sd_bus_slot_unref(slot);
    return false;
  }
  if (handle && path != handle) {
    // A portal older than the handle_token convention answers on a path of its own.
    sd_bus_slot_unref(slot);
    slot = nullptr;
    path = handle;
    r = sd_bus_match_signal(bus_, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                            "Response", OnResponse, response);
  }
  // If re-subscribing on the returned handle failed, r is negative and no wait happens.
  const bool answered = r >= 0 && WaitFor(*response, timeout_ms);
  sd_bus_slot_unref(slot);
  if (!answered) error_ = std::string(method) + ": the portal did not answer";
  return answered;
}

// Dispatches bus messages until OnResponse sets answered. After a dispatched message it loops at
// once; only with nothing queued does it sleep for the time left, e.g. 5000 ms requested and 1200
// ms spent waits at most 3800 ms. A bus error or the deadline returns false.
bool PortalBus::WaitFor(const PortalResponse& response, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!response.answered) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    if (sd_bus_wait(bus_, static_cast<uint64_t>(left.count())) < 0) return false;
  }
  return true;
}
