// The logger's configuration file:
//
//   [Main]            # a section per logger; "main" in any case names logger 0
//   path=./log/
//   level=DEBUG       # debug|all, info, warn|warning, error, alarm, fatal
//   display=true      # "false" or "0" switch it off
//   monthdir=false
//   limitsize=100     # megabytes
//
// Problems are reported as warnings on the console and the line is skipped.
#pragma once

#include <map>
#include <string>

class Log4zConsole;

struct LoggerConfig {
  std::string name;
  std::string path;
  int level = 0;
  bool display = true;
  bool monthdir = false;
  int limitsize = 100;
};

// Parses `file` into its sections, sorted by name. New sections start from `default_path` and the
// defaults above. A file that cannot be opened gives no section.
std::map<std::string, LoggerConfig> ParseLog4zConfig(const std::string& file,
                                                     const std::string& default_path,
                                                     Log4zConsole* console);
