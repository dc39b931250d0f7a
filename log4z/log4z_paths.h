// File-system helpers of the logger: the log folder, the executable's name, folder creation.
#pragma once

#include <string>

// The folder of the interface's log files, ending with "/": $LUMACAST_LOG_DIR, else
// $XDG_STATE_HOME/lumacast/log/, else $HOME/.local/state/lumacast/log/.
std::string Log4zDefaultLogDir();

// The running executable's file name without folder and extension ("lumacast").
std::string Log4zExecutableName();

// Trims blanks, tabs and line breaks, turns "\" into "/" and appends "/" to a non-empty path.
std::string Log4zFixPath(const std::string& path);

// Creates every missing folder of `path` level by level (each prefix ending at a "/"), with mode
// 0700. False when the folder still does not exist afterwards.
bool Log4zCreateDirs(const std::string& path);

// Removes blanks, tabs, carriage returns and line feeds from both ends.
std::string Log4zTrim(const std::string& text);
