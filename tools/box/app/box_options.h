// The lumacast-box command line.
#pragma once

#include <cstdint>
#include <string>

#include "tools/box/control/control_config.h"

enum class DisplayMode {
  kAuto,      // a window when there is a display, headless otherwise
  kHeadless,  // --headless
  kWindow,    // --window
};

struct BoxOptions {
  // The IPv4 address every port is bound on. Without --listen the box is the user's receiver:
  // 0.0.0.0, shown full screen.
  std::string listen;
  uint16_t media_port = 11111;  // RTCP on the next port
  uint16_t cursor_port = 37519;
  std::string pc;  // the PC's address for media and cursor; empty: learned
  uint16_t pc_port = 11120;
  ControlConfig control;  // its listen_address is `listen`
  double seconds = 0;     // 0: until a signal
  std::string png;
  std::string dump;
  uint32_t remb_cap = 0;
  std::string log;  // SDK log file for the frame dumps; empty: standard error
  DisplayMode display = DisplayMode::kAuto;
  // No --listen: the user's receiver. Full screen, its log in the log folder, no statistics
  // line while nothing is received.
  bool receiver = false;
  bool full_screen = false;    // the window covers the screen (--full-screen, or the receiver)
  bool print_version = false;  // -V, or --version with no value after it: print and exit
};

// Fills `options` from argv. False (with a line on standard error naming the fault) for an
// unknown option or a missing or out-of-range value.
bool ParseBoxOptions(int argc, char** argv, BoxOptions* options);
void PrintBoxUsage();
