// Where the projection client and the interface keep their log files, and the folder creation
// that opening a log file needs.
#pragma once

#include <sys/types.h>

#include <string>

// The log folder, ending in "/": $LUMACAST_LOG_DIR when set and not empty, else
// $XDG_STATE_HOME/lumacast/log/ when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/lumacast/log/. Reads the environment at each call; any thread.
std::string SdkLogDir();

// Creates `dir` and every missing parent with `mode`; folders that exist keep their mode.
// Returns whether `dir` exists as a folder afterwards.
bool MakeDirs(const std::string& dir, mode_t mode);
