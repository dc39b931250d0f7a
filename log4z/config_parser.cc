/*
 * Reads a logger configuration file line by line into a map of LoggerConfig keyed by section name.
 * A bracketed header opens or reselects a section, and a new section starts from the given default
 * path. For each key=value line the key is trimmed and lowered, and the pair is applied to the
 * current section through ApplyKey and ApplyLevel. Blank lines and lines starting with '#' are
 * skipped, while lines without '=' or keys outside any section are reported on the console and
 * dropped.
 */
#include "log4z/config_parser.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "log4z/log4z_console.h"
#include "log4z/log4z_paths.h"

namespace {

// A configuration line is read in pieces of at most this many characters.
constexpr int kMaxReadChars = 498;

// Only ASCII letters are lowered; every other byte passes through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Strips any of `chars` from both ends, so with " []" the header "[ Main ]" gives "Main", and a
// line made only of those characters gives "".
std::string TrimChars(const std::string& text, const char* chars) {
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// Matching is case-insensitive, so "WARNING" becomes "warning" and sets 2; an unknown name such as
// "verbose" leaves the level as it was.
void ApplyLevel(const std::string& value, LoggerConfig* config) {
  static const struct {
    const char* name;
    int level;
  } kLevels[] = {{"debug", 0},   {"all", 0},   {"info", 1},  {"warn", 2},
                 {"warning", 2}, {"error", 3}, {"alarm", 4}, {"fatal", 5}};
  const std::string lower = Lower(value);
  for (const auto& entry : kLevels) {
    if (lower == entry.name) config->level = entry.level;
  }
}

// Unknown keys are ignored. Boolean values are compared as written, so only "false" and "0" switch
// off, while "False" or "no" count as true. limitsize goes through atoi, which gives 0 for text
// that is not a number.
void ApplyKey(const std::string& key, const std::string& value, LoggerConfig* config) {
  if (key == "path") {
    config->path = value;
  } else if (key == "level") {
    ApplyLevel(value, config);
  } else if (key == "display") {
    config->display = !(value == "false" || value == "0");
  } else if (key == "monthdir") {
    config->monthdir = !(value == "false" || value == "0");
  } else if (key == "limitsize") {
    config->limitsize = atoi(value.c_str());
  }
}

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

std::map<std::string, LoggerConfig> ParseLog4zConfig(const std::string& file,
                                                     const std::string& default_path,
                                                     Log4zConsole* console) {
  std::map<std::string, LoggerConfig> sections;
  std::unique_ptr<FILE, FileCloser> in(fopen(file.c_str(), "r"));
  if (!in) return sections;

  std::string current;
  char buffer[kMaxReadChars + 1];
  int line_number = 0;
  while (fgets(buffer, sizeof(buffer), in.get()) != nullptr) {
    ++line_number;
    const std::string line = Log4zTrim(buffer);
    if (line.empty() || line[0] == '#') continue;

    if (line[0] == '[') {
      current = TrimChars(line, " []");
      if (Lower(current) == "main") current = "Main";
      // A repeated header only warns; `current` still names it, so the keys that follow overwrite
      // the earlier section's values.
      if (sections.count(current) != 0) {
        console->Print("log4z configure warning: dumplicate logger name:[" + current +
                       "] at line:" + std::to_string(line_number) + "\n");
      } else {
        LoggerConfig config;
        config.name = current;
        config.path = default_path;
        sections[current] = config;
      }
      continue;
    }

    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      console->Print("log4z configure warning: unresolved line:[" + line +
                     "] at line:" + std::to_string(line_number) + "\n");
      continue;
    }
    const std::string key = Lower(Log4zTrim(line.substr(0, equals)));
    const std::string value = Log4zTrim(line.substr(equals + 1));
    auto section = sections.find(current);
    if (section == sections.end()) {
      console->Print("log4z configure warning: not found current logger name:[" + current +
                     "] at line:" + std::to_string(line_number) + ", key=" + key +
                     ", value=" + value + "\n");
      continue;
    }
    ApplyKey(key, value, &section->second);
  }
  return sections;
}
