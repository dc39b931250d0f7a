// `lumacast-cli stream`: runs the desktop media sender towards one or two boxes without any
// control connection, as a projection would after the boxes accepted.
//
//   lumacast-cli stream --to ADDRESS [--to ADDRESS2] [--seconds N] [--video-mode M]
//                       [--box-version TEXT] [--port P]
//
// Prints the sender's figures once per second as one JSON line (pictures captured, skipped before
// the grab and sent, rates, the boxes' loss and round-trip time from their receiver reports) and
// stops on SIGINT/SIGTERM or after N seconds. Exit status: 0 when it ran and stopped, 2 bad
// arguments, 6 when the screen cannot be captured here (no display, no ScreenCast portal, the
// user refused the sharing) or the desktop stopped the sharing under the stream, 1 when the
// stream did not start for another reason.
#pragma once

#include <string>
#include <vector>

struct StreamOptions {
  std::vector<std::string> boxes;
  double seconds = 0;  // 0: until a signal
  int video_mode = 0;
  std::string box_version;
  int port = 11111;
};

constexpr int kStreamCaptureFailed = 6;

// Parses the arguments after "stream". False (with a message in `error`) on bad input.
bool ParseStreamOptions(int argc, char** argv, StreamOptions* options, std::string* error);

// Runs the command; the process exit code.
int RunStreamCommand(int argc, char** argv);
