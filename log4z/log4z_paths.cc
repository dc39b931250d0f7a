/*
 * Works out where and under what name the logger writes. The log folder comes from environment
 * variables with a home-folder fallback, and the executable's base name comes from /proc/self/exe.
 * Path clean-up and level-by-level folder creation prepare a path before files are opened in it.
 */
#include "log4z/log4z_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// HOME is used only when it is absolute; otherwise the password database entry is used, and "/tmp"
// when neither gives a folder.
std::string HomeDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/tmp";
}

bool IsDir(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string Log4zDefaultLogDir() {
  const char* dir = getenv("LUMACAST_LOG_DIR");
  if (dir != nullptr && dir[0] != '\0') return WithSlash(dir);
  // The XDG rules ignore a relative state folder.
  const char* state = getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return WithSlash(state) + "lumacast/log/";
  return HomeDir() + "/.local/state/lumacast/log/";
}

std::string Log4zExecutableName() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length; a failure or an
  // empty result falls back to "lumacast".
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("lumacast");
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // Only the last extension is cut and a leading dot is kept: "tool.bin" gives "tool", while
  // ".hidden" stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? std::string("lumacast") : name;
}

std::string Log4zTrim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string Log4zFixPath(const std::string& path) {
  std::string fixed = Log4zTrim(path);
  for (char& c : fixed) {
    if (c == '\\') c = '/';
  }
  return WithSlash(fixed);
}

bool Log4zCreateDirs(const std::string& path) {
  std::string fixed = path;
  for (char& c : fixed) {
    if (c == '\\') c = '/';
  }
  if (fixed.empty() || IsDir(fixed)) return !fixed.empty();
  // The search starts at index 1 so the root "/" of an absolute path is never a prefix: "/a/b/"
  // tries "/a" and then "/a/b". EEXIST is tolerated, so the final IsDir decides the result, and a
  // prefix that is a plain file ends in false.
  for (size_t pos = fixed.find('/', 1); pos != std::string::npos; pos = fixed.find('/', pos + 1)) {
    const std::string prefix = fixed.substr(0, pos);
    if (IsDir(prefix)) continue;
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (!IsDir(fixed) && mkdir(fixed.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsDir(fixed);
}
