// lumacast-cli: Lumacast from the command line.
//
//   lumacast-cli stream ...   run the media sender alone (see stream_command.h)
//   lumacast-cli upload ...   upload a document and get its view addresses (upload_command.h)
#include <cstdio>
#include <cstring>

#include "tools/cli/stream_command.h"
#include "tools/cli/upload_command.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "stream") == 0) {
    return RunStreamCommand(argc - 2, argv + 2);
  }
  if (argc >= 2 && std::strcmp(argv[1], "upload") == 0) {
    return RunUploadCommand(argc - 2, argv + 2);
  }
  std::fprintf(stderr,
               "usage: lumacast-cli stream --to ADDRESS [options]\n"
               "       lumacast-cli upload FILE [--count N]\n");
  return 2;
}
