// Where the interface's logs go, and how paths are tidied and created.
#include "log4z/log4z_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Sets or clears an environment variable for the scope.
class ScopedEnv {
 public:
  // The old value is saved before any change, so the destructor restores exactly what was there,
  // including its absence.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the caller's string must outlive the object; every use here
  // passes a literal.
  const char* name_;
  bool had_;
  std::string old_;
};

// Preference, as the cases show: a non-empty LUMACAST_LOG_DIR, then an absolute XDG_STATE_HOME
// with lumacast/log appended, then HOME/.local/state/lumacast/log; an empty LUMACAST_LOG_DIR and a
// relative XDG_STATE_HOME are both ignored, and every result ends in exactly one slash.
TEST(Log4zPathsTest, DefaultLogFolderFollowsTheEnvironment) {
  const struct {
    const char* log_dir;
    const char* state_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/var/lc/logs", "/state", "/home/u", "/var/lc/logs/"},
      {"/var/lc/logs/", nullptr, "/home/u", "/var/lc/logs/"},
      {"", "/state", "/home/u", "/state/lumacast/log/"},
      {nullptr, "/state/", "/home/u", "/state/lumacast/log/"},
      {nullptr, "relative/state", "/home/u", "/home/u/.local/state/lumacast/log/"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/state/lumacast/log/"},
  };
  for (const auto& c : cases) {
    // All three variables are set anew each round and restored when the round ends, so one case
    // never leaks into the next.
    ScopedEnv log_dir("LUMACAST_LOG_DIR", c.log_dir);
    ScopedEnv state("XDG_STATE_HOME", c.state_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(Log4zDefaultLogDir(), c.expected);
  }
}

// Leading and trailing whitespace is trimmed, backslashes become slashes and a missing trailing
// slash is added; empty or all-whitespace input stays empty rather than becoming "/".
TEST(Log4zPathsTest, FixPath) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"/var/log", "/var/log/"},
      {"/var/log/", "/var/log/"},
      {" C:\\Program Files (x86)\\Lumacast\\log\\ \n", "C:/Program Files (x86)/Lumacast/log/"},
      {"./log", "./log/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Log4zFixPath(c.in), c.out) << c.in;
}

TEST(Log4zPathsTest, CreateDirsLevelByLevel) {
  char pattern[] = "/tmp/log4z_dirs_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // Every missing level is made in turn; the second call shows backslash separators and the lack
  // of a trailing slash are both accepted.
  EXPECT_TRUE(Log4zCreateDirs(root + "/a/b/c/"));
  EXPECT_TRUE(Log4zCreateDirs(root + "\\a\\b\\d"));
  struct stat info;
  ASSERT_EQ(stat((root + "/a/b/d").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_TRUE(Log4zCreateDirs(root + "/a/b/c/"));  // already there
  // A plain file where a folder is needed must make creation fail, not be skipped over.
  ASSERT_EQ(close(creat((root + "/file").c_str(), 0600)), 0);
  EXPECT_FALSE(Log4zCreateDirs(root + "/file/sub/"));
  EXPECT_FALSE(Log4zCreateDirs(""));
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

// The name comes from the running test binary, with its folder and any extension removed.
TEST(Log4zPathsTest, ExecutableNameHasNoFolderOrExtension) {
  EXPECT_EQ(Log4zExecutableName(), "log4z_paths_test");
}

}  // namespace
