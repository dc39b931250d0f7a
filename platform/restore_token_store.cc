/*
 * Reads and writes one key in the general part of an INI settings file. Lines are scanned in order
 * while tracking whether the current group is [General] or the part before any group;
 * IniGeneralValue returns the first match and IniWithGeneralValue replaces it or inserts it. The
 * token's length and characters are checked both when loading and before saving, and saving writes
 * a per-process temporary file that is renamed over the settings file.
 */
#include "platform/restore_token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "mmpcommon/sdk_log.h"

namespace {

constexpr const char* kKey = "screencast_restore_token";

bool IsSection(const std::string& line) {
  return !line.empty() && line[0] == '[';
}

bool IsGeneral(const std::string& line) {
  // Matches as a prefix, so a header with trailing text after [General] still counts.
  return line.rfind("[General]", 0) == 0;
}

// The key's value when `line` is "key=value" (spaces around the '=' allowed).
bool KeyValue(const std::string& line, const std::string& key, std::string* value) {
  // Only the first '=' splits, so a value may itself contain '='; trailing spaces and a CRLF
  // file's '\r' are dropped, so "key = abc \r" gives "abc".
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  std::string name = line.substr(0, equals);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name != key) return false;
  size_t start = equals + 1;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  *value = line.substr(start);
  while (!value->empty() && (value->back() == '\r' || value->back() == ' ')) value->pop_back();
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Accepts 1 to 256 characters from letters, digits, '-', '_' and '.'.
bool IsTokenText(const std::string& token) {
  if (token.empty() || token.size() > 256) return false;
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A missing or unreadable file reads as empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string IniGeneralValue(const std::string& text, const std::string& key) {
  // Starts true because lines before any group belong to the general part; an empty result covers
  // both a missing key and an empty value.
  bool general = true;
  std::string value;
  for (const std::string& line : Lines(text)) {
    if (IsSection(line)) {
      general = IsGeneral(line);
    } else if (general && KeyValue(line, key, &value)) {
      return value;
    }
  }
  return std::string();
}

std::string IniWithGeneralValue(const std::string& text, const std::string& key,
                                const std::string& value) {
  std::vector<std::string> lines = Lines(text);
  const std::string entry = key + "=" + value;
  bool general = true;
  // Holds the first [General] header's index, lines.size() when none was seen, or lines.size() + 1
  // once an existing entry was replaced.
  size_t general_header = lines.size();
  size_t first_section = lines.size();
  std::string ignored;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsSection(lines[i])) {
      general = IsGeneral(lines[i]);
      if (general && general_header == lines.size()) general_header = i;
      if (first_section == lines.size()) first_section = i;
    } else if (general && KeyValue(lines[i], key, &ignored)) {
      lines[i] = entry;
      general_header = lines.size() + 1;  // done
      break;
    }
  }
  // For "a=1", "[General]", "b=2" the header is at 1, so the new entry goes in at 2, right after
  // it; with no group at all first_section is lines.size() and the entry is appended.
  if (general_header < lines.size()) {
    lines.insert(lines.begin() + static_cast<long>(general_header) + 1, entry);
  } else if (general_header == lines.size()) {
    // No [General] group: keys before the first group belong to it.
    lines.insert(lines.begin() + static_cast<long>(first_section), entry);
  }
  std::string out;
  // Every line gets a trailing newline, the last one included.
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string SettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/lumacast/lumacast.conf";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/lumacast/lumacast.conf";
}

std::string LoadScreenCastRestoreToken() {
  const std::string token = IniGeneralValue(ReadFile(SettingsFilePath()), kKey);
  return IsTokenText(token) ? token : std::string();
}

bool SaveScreenCastRestoreToken(const std::string& token) {
  if (!IsTokenText(token)) {
    SDK_LOG_WARN("the portal's restore token is not kept: unexpected characters");
    return false;
  }
  const std::string path = SettingsFilePath();
  const std::string folder = path.substr(0, path.rfind('/'));
  // Creates the settings folder's parent and then the folder, owner-only; an existing folder is
  // not an error, and a real failure surfaces when the temporary file is opened.
  mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  const std::string text = IniWithGeneralValue(ReadFile(path), kKey, token);
  // The pid keeps concurrent writers on different temporary files; the rename then replaces the
  // settings file in one step, so readers see either the old or the new text.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write(fd, text.data(), text.size()) ==
                                static_cast<ssize_t>(text.size());
  // close is checked as well, and any failure removes the temporary file and leaves the settings
  // file untouched.
  if (fd >= 0) written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    SDK_LOG_WARN("the portal's restore token could not be kept in %s", path.c_str());
    return false;
  }
  return true;
}
