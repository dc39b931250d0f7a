/*
 * Picks the log folder from the environment, falling back to the user's home directory, and
 * creates a folder path one component at a time, starting from the root.
 */
#include "mmpcommon/sdk_log_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeDir() {
  std::string home = EnvValue("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  // If this buffer is too small, getpwuid_r fails and the function falls back to "/tmp".
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir) {
    return pw.pw_dir;
  }
  return "/tmp";
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string SdkLogDir() {
  std::string dir = EnvValue("LUMACAST_LOG_DIR");
  if (!dir.empty()) return WithSlash(dir);
  std::string state = EnvValue("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored and the home fallback is used.
  if (!state.empty() && state[0] == '/') return WithSlash(state) + "lumacast/log/";
  return WithSlash(HomeDir()) + ".local/state/lumacast/log/";
}

bool MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return false;
  // Create each component from the root down; only missing ones get `mode`.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    // For "/a/b", mkdir runs on "/a" (pos 2) and then "/a/b" (pos 4). Starting at 1 means the bare
    // root is never tried as an empty string.
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    // EEXIST is accepted even when the entry is a file, so the IsDir check below decides the
    // result.
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return IsDir(dir);
}
