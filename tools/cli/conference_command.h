// `lumacast-cli conference start`: a video conference on one box through the session facade.
//
//   lumacast-cli conference start CODE --peer ID [--phone1 NUMBER] [--phone2 NUMBER] [--seconds N]
//
// Starts the conference on the box of the link code, holds it until "stop" is read on standard
// input (or input ends, SIGINT/SIGTERM, the end of --seconds), then stops it. Prints one JSON line
// for each step. Exit status 0, 2 for bad arguments, 6 when the session cannot start or the code
// gives no address on this PC.
#pragma once

#include <string>

struct ConferenceOptions {
  std::string code;
  std::string peer_id;
  std::string phone_number_1;
  std::string phone_number_2;
  double seconds = 0;  // 0: until stopped
};

// Parses the arguments after "conference". False (with a message in `error`) on bad input.
bool ParseConferenceOptions(int argc, char** argv, ConferenceOptions* options, std::string* error);

int RunConferenceCommand(int argc, char** argv);
