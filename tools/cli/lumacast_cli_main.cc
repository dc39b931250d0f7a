// lumacast-cli: Lumacast from the command line.
//
//   lumacast-cli stream ...       run the media sender alone (see stream_command.h)
//   lumacast-cli upload ...       upload a document and get its view addresses (upload_command.h)
//   lumacast-cli project ...      a projection through the session (see project_command.h)
//   lumacast-cli conference ...   a conference through the session (see conference_command.h)
//   lumacast-cli --version        the version of this build
#include <cstdio>
#include <cstring>

#include "lumacast_version.h"
#include "tools/cli/conference_command.h"
#include "tools/cli/project_command.h"
#include "tools/cli/stream_command.h"
#include "tools/cli/upload_command.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("lumacast-cli %s\n", LUMACAST_VERSION);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "stream") == 0) {
    return RunStreamCommand(argc - 2, argv + 2);
  }
  if (argc >= 2 && std::strcmp(argv[1], "upload") == 0) {
    return RunUploadCommand(argc - 2, argv + 2);
  }
  if (argc >= 2 && std::strcmp(argv[1], "project") == 0) {
    return RunProjectCommand(argc - 2, argv + 2);
  }
  if (argc >= 2 && std::strcmp(argv[1], "conference") == 0) {
    return RunConferenceCommand(argc - 2, argv + 2);
  }
  std::fprintf(stderr,
               "usage: lumacast-cli stream --to ADDRESS [options]\n"
               "       lumacast-cli upload FILE [--count N]\n"
               "       lumacast-cli project CODE [CODE2] | --ip ADDRESS [--ip ADDRESS2] [options]\n"
               "       lumacast-cli conference start CODE --peer ID [options]\n"
               "       lumacast-cli --version\n");
  return 2;
}
