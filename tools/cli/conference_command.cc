/*
 * Parses the conference arguments, starts the session facade with a JSON-printing callback, and
 * resolves the link code to check it. It then asks for the conference and waits on the event loop
 * until a "stop" line, a signal, the end of input or the deadline. Finally it stops the conference
 * and terminates the session. The callback prints the session's events from its own thread, and
 * the main loop only waits.
 */
#include "tools/cli/conference_command.h"

#include <cstdio>
#include <cstdlib>

#include "session/ds/p2p_ds_client_session_proxy.h"
#include "tools/cli/cli_event_loop.h"
#include "tools/cli/json_line.h"
#include "tools/cli/json_session_callback.h"
#include "tools/cli/project_command.h"

namespace {

const char* kUsage =
    "usage: lumacast-cli conference start CODE --peer ID [--phone1 NUMBER] [--phone2 NUMBER]\n"
    "                                [--seconds N]   (\"stop\" on standard input ends it)\n";

// Each conference field holds at most nine characters.
bool FitsField(const std::string& text) {
  // The text must be strictly shorter than the field, so one of exactly kFieldSize characters is
  // refused.
  return text.size() < static_cast<size_t>(P2PVccClientSettings::kFieldSize);
}

}  // namespace

bool ParseConferenceOptions(int argc, char** argv, ConferenceOptions* options,
                            std::string* error) {
  // argv starts after "conference": argv[0] must be "start" and argv[1] is the code.
  if (argc < 2 || std::string(argv[0]) != "start") {
    *error = "expected: conference start CODE ...";
    return false;
  }
  options->code = argv[1];
  // Every option takes a value; a repeated option keeps its last value.
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      *error = "missing value for " + name;
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--peer") {
      options->peer_id = value;
    } else if (name == "--phone1") {
      options->phone_number_1 = value;
    } else if (name == "--phone2") {
      options->phone_number_2 = value;
    } else if (name == "--seconds") {
      char* end = nullptr;
      options->seconds = std::strtod(value.c_str(), &end);
      // Rejects empty text, trailing characters, negatives and NaN (which fails >= 0): "2.5"
      // passes, while "2s" and "-1" do not.
      if (end == value.c_str() || *end != '\0' || !(options->seconds >= 0)) {
        *error = "bad --seconds " + value;
        return false;
      }
    } else {
      *error = "bad option " + name;
      return false;
    }
  }
  if (options->peer_id.empty()) {
    *error = "--peer is required";
    return false;
  }
  // Empty phone numbers pass this check.
  for (const std::string* field : {&options->code, &options->peer_id, &options->phone_number_1,
                                   &options->phone_number_2}) {
    if (!FitsField(*field)) {
      *error = "at most nine characters: " + *field;
      return false;
    }
  }
  return true;
}

int RunConferenceCommand(int argc, char** argv) {
  ConferenceOptions options;
  std::string error;
  if (!ParseConferenceOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kUsage);
    return kProjectUsage;
  }
  const auto start = CliEventLoop::Clock::now();
  CliEventLoop loop(true);
  JsonSessionCallback callback(&loop, start);
  P2PDsClientSessionProxy facade(&callback);
  if (facade.init() != 0) {
    JsonLine("failed").Add("reason", "the session did not start").Print();
    return kProjectFailed;
  }
  char ip[16] = {};
  // The address only checks the code and goes into the report; the settings carry the code itself.
  facade.getIpFromVerfCode(options.code.c_str(), ip);
  if (ip[0] == '\0') {
    JsonLine("failed").Add("reason", "link code " + options.code + " gives no address on this PC")
        .Print();
    facade.terminate();
    return kProjectFailed;
  }
  P2PVccClientSettings settings;
  SetFieldText(settings.verf_code, options.code);
  SetFieldText(settings.peer_id, options.peer_id);
  SetFieldText(settings.phone_number_1, options.phone_number_1);
  SetFieldText(settings.phone_number_2, options.phone_number_2);
  facade.startConference(settings);
  JsonLine("startConference").AddSeconds("t", callback.Elapsed()).Add("box", ip)
      .Add("peer_id", options.peer_id).Print();

  // Counted from the command's start, before the session was initialised, not from the conference
  // request.
  const auto deadline = options.seconds > 0 ? start + Seconds(options.seconds)
                                            : CliEventLoop::Clock::time_point::max();
  for (bool done = false; !done;) {
    const CliEventLoop::Event event = loop.Wait(deadline);
    switch (event.kind) {
      case CliEventLoop::Kind::kLine:
        // Any other line is ignored.
        done = event.line == "stop";
        break;
      case CliEventLoop::Kind::kWake:
        // The callback has already printed the event, and nothing else reacts to it here.
        break;
      default:  // a signal, the end of input or of the time
        done = true;
        break;
    }
  }
  facade.stopConference();
  JsonLine("stopConference").AddSeconds("t", callback.Elapsed()).Print();
  facade.terminate();
  return 0;
}
