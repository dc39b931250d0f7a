#include "tools/box/app/box_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Only a whole decimal string passes: no digits, trailing text such as "12x", a value beyond long
// (errno set to ERANGE) or one outside [low, high] fails and leaves *out untouched. errno is
// cleared first because strtol sets it only on failure.
bool ParseLong(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParsePort(const char* text, long high, uint16_t* out) {
  long value = 0;
  if (!ParseLong(text, 0, high, &value)) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

// Seconds, fractions allowed, within [low, high].
bool ParseSeconds(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  // strtod also reads forms such as "inf" and "nan"; the isfinite test below turns those away,
  // while exponents like "1e3" pass.
  double value = strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
    return false;
  }
  *out = value;
  return true;
}

bool ParseMs(const char* text, int64_t* out) {
  double seconds = 0;
  if (!ParseSeconds(text, 0.001, 86400, &seconds)) return false;
  *out = static_cast<int64_t>(std::llround(seconds * 1000));
  return true;
}

// One option with a value; false when the value does not fit.
bool TakeValue(const std::string& name, const char* value, BoxOptions* o) {
  long number = 0;
  // A reference, so the control options below write straight into options->control.
  ControlConfig& c = o->control;
  if (name == "--listen") {
    o->listen = value;
  } else if (name == "--control-port") {
    return ParsePort(value, 65535, &c.port);
  } else if (name == "--port" || name == "--media-port") {
    // 65534 keeps the RTCP port, media_port + 1, inside 16 bits; 65535 would wrap it to 0.
    return ParsePort(value, 65534, &o->media_port);
  } else if (name == "--cursor-port") {
    return ParsePort(value, 65535, &o->cursor_port);
  } else if (name == "--pc") {
    o->pc = value;
  } else if (name == "--pc-port") {
    // ParsePort lets 0 through; the extra test makes a zero PC port fail.
    return ParsePort(value, 65535, &o->pc_port) && o->pc_port != 0;
  } else if (name == "--policy") {
    return ParseStartPolicy(value, &c.policy);
  } else if (name == "--reject-reason") {
    // The bounds are the 32-bit int range, so the cast below keeps the value; the minimum is
    // written as an expression so that no literal has to hold 2147483648.
    if (!ParseLong(value, -2147483647L - 1, 2147483647L, &number)) return false;
    c.reject_reason = static_cast<int>(number);
  } else if (name == "--version") {
    c.version = value;
  } else if (name == "--stop-after") {
    return ParseMs(value, &c.stop_after_ms);
  } else if (name == "--reject-after" || name == "--busy-after") {
    // Both options share one delay field, so whichever comes later on the command line sets both
    // the answer kind and the delay.
    c.late_answer = name == "--reject-after" ? StartPolicy::kReject : StartPolicy::kBusy;
    return ParseMs(value, &c.late_answer_after_ms);
  } else if (name == "--heartbeat-stop-after") {
    return ParseMs(value, &c.heartbeat_stop_after_ms);
  } else if (name == "--pc-timeout") {
    return ParseMs(value, &c.pc_timeout_ms);
  } else if (name == "--control-garbage") {
    return ParseControlGarbage(value, &c.garbage);
  } else if (name == "--seconds") {
    // The floor of 0.001 means the default 0 (run until a signal) comes only from leaving
    // --seconds out.
    return ParseSeconds(value, 0.001, 86400, &o->seconds);
  } else if (name == "--png") {
    o->png = value;
  } else if (name == "--dump") {
    o->dump = value;
  } else if (name == "--log") {
    o->log = value;
  } else if (name == "--remb-cap") {
    // The upper bound of 1000000000 fits in uint32_t, so the cast keeps the value.
    if (!ParseLong(value, 0, 1000000000, &number)) return false;
    o->remb_cap = static_cast<uint32_t>(number);
  } else {
    // An unknown name also lands here, so the caller reports it as a bad option together with the
    // argument it has already consumed.
    return false;
  }
  return true;
}

}  // namespace

void PrintBoxUsage() {
  fprintf(stderr,
          "usage: lumacast-box              the receiver: every address, full screen\n"
          "       lumacast-box -V | --version   the program's version\n"
          "       lumacast-box [--listen ADDRESS] [--control-port P] [--port P] [--cursor-port P]\n"
          "         [--pc ADDRESS] [--pc-port P] [--policy accept|reject|busy|silent]\n"
          "         [--reject-reason N] [--version TEXT] [--stop-after S]\n"
          "         [--reject-after S | --busy-after S]\n"
          "         [--heartbeat-stop-after S] [--no-heartbeat] [--pc-timeout S]\n"
          "         [--control-garbage KIND]\n"
          "         [--seconds S] [--png FILE] [--dump FILE] [--remb-cap BPS] [--log FILE]\n"
          "         [--headless | --window] [--full-screen]\n"
          "--version TEXT is the version the box answers a PC with; without TEXT (the last\n"
          "argument) it prints the program's version, as -V does.\n");
}

// Fields not named on the command line keep whatever the caller's BoxOptions held, so a
// default-constructed struct gives the documented defaults.
bool ParseBoxOptions(int argc, char** argv, BoxOptions* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--no-heartbeat") {
      options->control.heartbeats = false;
    } else if (name == "--headless") {
      options->display = DisplayMode::kHeadless;
    } else if (name == "--window") {
      options->display = DisplayMode::kWindow;
    } else if (name == "--full-screen") {
      options->full_screen = true;
    } else if (name == "-V" || (name == "--version" && i + 1 == argc)) {
      // --version TEXT sets the answer's version; alone at the end it asks for the program's.
      options->print_version = true;
    } else if (i + 1 >= argc) {
      // Any other name as the last argument, known or not, is reported as needing a value.
      fprintf(stderr, "lumacast-box: %s needs a value\n", name.c_str());
      return false;
    } else if (!TakeValue(name, argv[++i], options)) {
      fprintf(stderr, "lumacast-box: bad option %s %s\n", name.c_str(), argv[i]);
      return false;
    }
  }
  if (options->listen.empty()) {
    options->listen = "0.0.0.0";
    options->receiver = true;
    options->full_screen = true;
  }
  options->control.listen_address = options->listen;
  return true;
}
