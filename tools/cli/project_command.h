// `lumacast-cli project`: a projection through the session facade, the way the interface runs
// one, with every callback printed as one JSON line as it arrives.
//
//   lumacast-cli project CODE [CODE2]                      boxes by link code
//   lumacast-cli project --ip ADDRESS [--ip ADDRESS2]      boxes addressed directly
//       [--document URL [--document URL2] [--suffix SUFFIX] | --file PATH]
//       [--video-mode 0|1] [--seconds N] [--answer-timeout S]
//
// --file PATH projects the presentation at PATH the way the window does: the document client
// fingerprints it and uploads it to the configured document service, or, with none configured,
// makes its slides on this PC and serves them to the boxes itself (until the projection ends);
// then one view address per box goes into the start request.
//
// A desktop projection runs until SIGINT/SIGTERM, the end of --seconds, or until a box stops it
// (or its connection is lost). A document projection (--document: each box opens its URL, a
// single URL serves both) also reads commands from standard input, one per line: next, prev,
// notes, stop. --answer-timeout gives up on boxes that have not answered after S seconds
// (without it the session's own heartbeat clock does, after 45 ticks of 2 s). The progress of the
// slides' making or the upload goes to standard error.
//
// Exit status: see ProjectExit.
#pragma once

#include <string>
#include <vector>

enum ProjectExit {
  kProjectEnded = 0,       // accepted, then ended (by us, or by the box)
  kProjectUsage = 2,       // bad arguments
  kProjectRejected = 3,    // a box rejected the projection
  kProjectBusy = 4,        // a box was busy
  kProjectNoAnswer = 5,    // no acceptance: no answer in time, or stopped before one came
  kProjectFailed = 6,      // could not be started here: a code without address, no display, ...
};

struct ProjectOptions {
  std::vector<std::string> boxes;  // link codes, or addresses with use_ip_address
  bool use_ip_address = false;
  std::vector<std::string> documents;  // view addresses: a document projection
  std::string file;                    // or a presentation to project
  std::string suffix = "pptx";
  int video_mode = 0;
  double seconds = 0;         // 0: until stopped
  double answer_timeout = 0;  // 0: the session's own limit

  bool document() const { return !documents.empty() || !file.empty(); }
};

// Parses the arguments after "project". False (with a message in `error`) on bad input.
bool ParseProjectOptions(int argc, char** argv, ProjectOptions* options, std::string* error);

// Runs the command; the exit status.
int RunProjectCommand(int argc, char** argv);
