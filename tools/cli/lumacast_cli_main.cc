// lumacast-cli: Lumacast from the command line.
//
//   lumacast-cli stream ...       run the media sender alone (see stream_command.h)
//   lumacast-cli project ...      a projection through the session (see project_command.h)
//   lumacast-cli conference ...   a conference through the session (see conference_command.h)
#include <cstdio>
#include <cstring>

#include "tools/cli/conference_command.h"
#include "tools/cli/project_command.h"
#include "tools/cli/stream_command.h"

int main(int argc, char** argv) {
  const char* command = argc >= 2 ? argv[1] : "";
  if (std::strcmp(command, "stream") == 0) return RunStreamCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "project") == 0) return RunProjectCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "conference") == 0) return RunConferenceCommand(argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: lumacast-cli stream --to ADDRESS [options]\n"
               "       lumacast-cli project CODE [CODE2] | --ip ADDRESS [--ip ADDRESS2] [options]\n"
               "       lumacast-cli conference start CODE --peer ID [options]\n");
  return 2;
}
