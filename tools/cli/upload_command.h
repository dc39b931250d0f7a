// `lumacast-cli upload`: what a document start asks of the document services, from the command
// line.
//
//   lumacast-cli upload FILE [--count N]
//
// Fingerprints and uploads FILE (unless this process uploaded the same content before) and asks
// the preview service for N view addresses (default 2: one box and the PC), with the services and
// keys of the settings (LUMACAST_STORAGE_API, ... or lumacast.conf). Prints the file id and then
// one view address per line on standard output, the upload's progress on standard error, and on a
// failure the logged reason on standard error with a non-zero exit code.
#pragma once

#include <string>

struct UploadOptions {
  std::string file;
  int count = 2;
};

// Parses the arguments after "upload". False (with a message in `error`) on bad input.
bool ParseUploadOptions(int argc, char** argv, UploadOptions* options, std::string* error);

// Runs the command; the process exit code.
int RunUploadCommand(int argc, char** argv);
