/*
 * Checks the SDK logger: how CleanFunctionName reduces signatures to qualified names, the exact
 * layout and level fields produced by FormatLogLine, and the file sink opened by OpenSdkLog. Lines
 * go to standard error until a file is opened; after that they go to the file only, a second open
 * with another path is refused, and a line that pushes the file past its size limit is written
 * first and then rotated into numbered copies. The fixture makes a fresh directory per test, and
 * its TearDown clears the handler hook and closes the log before deleting that directory.
 * Re-entrant logging from the hook, the diagnostic formatter and the environment-driven log
 * directory are covered too.
 */
#include "mmpcommon/sdk_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mmpcommon/sdk_log_dir.h"

namespace {

// Binary read of the whole file; a missing file gives an empty string, since the failed stream
// copies nothing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Returns only the permission bits, and 0 when stat fails, so a missing path never equals 0700 or
// 0600.
mode_t Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class SdkLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so tmpl names the created directory afterwards.
    char tmpl[] = "/tmp/sdk_log_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    SetSdkLogHandlerHookForTest(nullptr);
    CloseSdkLog();
    // Removes the whole tree, including rotated copies and nested folders; a non-zero exit status
    // fails the test.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
};

// Each case drops the return type, qualifiers, parameter list, template arguments and any trailing
// [with ...] clause, yet keeps operator names such as operator<, operator<= and operator() whole,
// even though < and ( also open template and parameter lists.
TEST(CleanFunctionName, TurnsSignaturesIntoQualifiedNames) {
  struct Case {
    const char* signature;
    const char* name;
  } cases[] = {
      {"int TcpClient::SendData(const char*, int)", "TcpClient::SendData"},
      {"TcpClient::~TcpClient()", "TcpClient::~TcpClient"},
      {"virtual void P2PDsClientSession::startProjection(const P2PDsClientSettings&)",
       "P2PDsClientSession::startProjection"},
      {"static const char* const* ns::Table::names()", "ns::Table::names"},
      {"std::vector<int>& Foo::items()", "Foo::items"},
      {"std::map<int, std::basic_string<char> > ns::Cache<T>::load(int) [with T = int]",
       "ns::Cache::load"},
      {"T* Pool<T, N>::get() const [with T = Buffer; int N = 8]", "Pool::get"},
      {"bool Foo::operator<(const Foo&) const", "Foo::operator<"},
      {"bool Foo::operator<=(const Foo&) const", "Foo::operator<="},
      {"bool Foo::operator>(const Foo&) const", "Foo::operator>"},
      {"bool Foo::operator>=(const Foo&) const", "Foo::operator>="},
      {"void Foo::operator()(int)", "Foo::operator()"},
      {"bool Wrap<T>::operator<(const Wrap<T>&) [with T = int]", "Wrap::operator<"},
      {"Foo::operator bool() const", "Foo::operator bool"},
      {"int main()", "main"},
      {"plain", "plain"},
  };
  // Streaming the signature on failure identifies which case broke.
  for (const Case& c : cases) EXPECT_EQ(CleanFunctionName(c.signature), c.name) << c.signature;
}

// Box, Functor and FreeFunction feed the compiler's own __PRETTY_FUNCTION__ text, in which the
// anonymous namespace appears as {anonymous}.
template <typename T>
struct Box {
  static std::string Name() { return CleanFunctionName(__PRETTY_FUNCTION__); }
  // The operator is const, so it stores the name through a mutable member.
  bool operator<(const Box&) const {
    name = CleanFunctionName(__PRETTY_FUNCTION__);
    return false;
  }
  mutable std::string name;
};

struct Functor {
  std::string operator()(int) const { return CleanFunctionName(__PRETTY_FUNCTION__); }
};

const char* FreeFunction(std::string* out) {
  *out = CleanFunctionName(__PRETTY_FUNCTION__);
  return nullptr;
}

// The same rules on what this compiler really writes.
TEST(CleanFunctionName, CompilerSignatures) {
  // A template argument that itself contains angle brackets must be dropped whole.
  EXPECT_EQ(Box<std::vector<int>>::Name(), "{anonymous}::Box::Name");
  Box<int> a, b;
  (void)(a < b);
  EXPECT_EQ(a.name, "{anonymous}::Box::operator<");
  EXPECT_EQ(Functor()(1), "{anonymous}::Functor::operator()");
  std::string free_name;
  FreeFunction(&free_name);
  EXPECT_EQ(free_name, "{anonymous}::FreeFunction");
}

TEST(SdkLogLine, HasTheSpecifiedLayout) {
  LogContext context = {1, 163, "session/ds/p2p_ds_client_session.cc",
                        "int P2PDsClientSession::startProjection(const P2PDsClientSettings*)",
                        "mmpc_session"};
  std::string line = FormatLogLine(kSdkLogInfo, &context, "startProjection");
  // Timestamp with milliseconds, the level field, then category, process id and a hex value in one
  // bracket, the message, and file base name, line and cleaned function name in a closing bracket.
  std::regex layout(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} INFO\\[mmpc_session "
      "(\\d+):0x([0-9a-f]+)\\] "
      "startProjection \\[p2p_ds_client_session\\.cc:163:P2PDsClientSession::startProjection\\]\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
  // Group 1 must be this process's id.
  EXPECT_EQ(std::stoi(m[1].str()), static_cast<int>(getpid()));
  EXPECT_NE(m[2].str()[0], '0');  // no leading zeros
}

TEST(SdkLogLine, VariantsOfTheContext) {
  struct Case {
    int level;
    LogContext context;
    const char* expected_tail;
  } cases[] = {
      // No category: the bracket is followed directly by a blank and the process id.
      {kSdkLogWarning, {1, 7, "a/b.cc", "void f()", nullptr}, " WARN[ "},
      // A file without separators is shown whole.
      {kSdkLogError, {1, 9, "plainfile.cc", "void f()", "mmpc_gpb"}, "msg [plainfile.cc:9:f]\n"},
      {kSdkLogInfo, {1, 9, "C:\\src\\win.cc", "void f()", nullptr}, "msg [win.cc:9:f]\n"},
      // No function: "Unknown"; no file: a line feed only.
      {kSdkLogInfo, {1, 3, "x/y.cc", nullptr, nullptr}, "msg [y.cc:3:Unknown]\n"},
      {kSdkLogInfo, {1, 3, nullptr, "void f()", nullptr}, "] msg\n"},
  };
  // Only the distinctive tail is searched for, plus the final line feed that every variant keeps.
  for (const Case& c : cases) {
    std::string line = FormatLogLine(c.level, &c.context, "msg");
    EXPECT_NE(line.find(c.expected_tail), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
  }
}

// The timestamp takes 23 characters, so substr(23, 6) covers the blank after it plus the level
// name, right-aligned in five characters; levels 7 and -1 both fall outside 0 to 6 and give UNKN.
TEST(SdkLogLine, LevelFields) {
  LogContext context = {1, 1, nullptr, nullptr, nullptr};
  const char* fields[] = {" VEBS[", "  DBG[", " INFO[", " WARN[", "  ERR[", " CRIT[", " FATL["};
  for (int level = 0; level <= 6; ++level) {
    EXPECT_EQ(FormatLogLine(level, &context, "m").substr(23, 6), fields[level]) << level;
  }
  EXPECT_EQ(FormatLogLine(7, &context, "m").substr(23, 6), " UNKN[");
  EXPECT_EQ(FormatLogLine(-1, &context, "m").substr(23, 6), " UNKN[");
}

TEST_F(SdkLogTest, StandardErrorUntilOpenThenTheFileOnly) {
  ::testing::internal::CaptureStderr();
  // Before any open, lines reach standard error, where the capture sees them; the verbose line
  // below must appear nowhere.
  SDK_LOGT_INFO("mmpc_gpb", "before open %d", 1);
  LogAtLevel(kSdkLogVerbose, nullptr, "dropped verbose line");
  std::string path = dir_ + "/nested/log/lc_mmpc_sdk.log";
  // Opening creates the missing nested folders; from here on, the WARN line reaches only the file.
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 5242880, true));
  SDK_LOG_WARN("after open %s", "text");
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find(" INFO[mmpc_gpb "), std::string::npos) << err;
  EXPECT_NE(err.find("] before open 1 [sdk_log_test.cc:"), std::string::npos) << err;
  // Inside a test body, the function part is the cleaned name of the generated test class's
  // TestBody.
  EXPECT_NE(err.find(":SdkLogTest_StandardErrorUntilOpenThenTheFileOnly_Test::TestBody]\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("dropped"), std::string::npos);
  EXPECT_EQ(err.find("after open"), std::string::npos);

  std::string content = ReadFile(path);
  EXPECT_NE(content.find(" WARN[ "), std::string::npos) << content;
  EXPECT_NE(content.find("] after open text [sdk_log_test.cc:"), std::string::npos) << content;
  // Created folders are owner-only and the log file is owner read/write.
  EXPECT_EQ(Mode(dir_ + "/nested"), 0700u);
  EXPECT_EQ(Mode(dir_ + "/nested/log"), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
}

// Reopening with the same path succeeds and keeps writing there, while another path is refused and
// its file is never created.
TEST_F(SdkLogTest, SecondOpenWithAnotherPathKeepsTheFirstFile) {
  std::string first = dir_ + "/first.log";
  std::string second = dir_ + "/second.log";
  ASSERT_TRUE(OpenSdkLog(first.c_str(), 1000000, false));
  EXPECT_FALSE(OpenSdkLog(second.c_str(), 1000000, false));
  EXPECT_TRUE(OpenSdkLog(first.c_str(), 1000000, false));
  SDK_LOG_INFO("still first");
  EXPECT_NE(ReadFile(first).find("still first"), std::string::npos);
  EXPECT_FALSE(Exists(second));
}

TEST_F(SdkLogTest, UnopenableFileKeepsStandardError) {
  std::string blocker = dir_ + "/file";
  std::ofstream(blocker) << "x";
  std::string path = blocker + "/sub/lc.log";  // a folder cannot be made under a file
  EXPECT_FALSE(OpenSdkLog(path.c_str(), 100, false));
  ::testing::internal::CaptureStderr();
  SDK_LOG_ERR("to stderr");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("to stderr"), std::string::npos);
}

TEST_F(SdkLogTest, LineCrossingTheLimitIsWrittenThenRotated) {
  std::string path = dir_ + "/lc_mmpc_sdk.log";
  // An existing file counts from its end position.
  std::ofstream(path) << std::string(190, 'o');
  // The 190 bytes already there plus one formatted line exceed 200, so the line is written first
  // and the file then moves to copy 1, leaving the live file empty.
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 200, false));
  SDK_LOG_INFO("crossing line");

  std::string copy1 = ReadFile(dir_ + "/lc_mmpc_sdk1.log");
  EXPECT_EQ(copy1.substr(0, 190), std::string(190, 'o'));
  EXPECT_NE(copy1.find("crossing line"), std::string::npos);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ReadFile(path), "");

  SDK_LOG_INFO("next line");
  EXPECT_NE(ReadFile(path).find("next line"), std::string::npos);
}

TEST_F(SdkLogTest, SixRotationsKeepFiveCopiesNewestFirst) {
  std::string path = dir_ + "/lc_mmpc_sdk.log";
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 10, false));  // every line rotates
  for (int i = 1; i <= 7; ++i) SDK_LOG_INFO("line number %d", i);

  // Copy n holds line 8 - n; lines 1 and 2 are gone.
  std::string all;
  for (int n = 1; n <= 5; ++n) {
    std::string copy = ReadFile(dir_ + "/lc_mmpc_sdk" + std::to_string(n) + ".log");
    EXPECT_NE(copy.find("line number " + std::to_string(8 - n) + " ["), std::string::npos) << n;
    all += copy;
  }
  EXPECT_EQ(all.find("line number 1 ["), std::string::npos);
  EXPECT_EQ(all.find("line number 2 ["), std::string::npos);
  EXPECT_FALSE(Exists(dir_ + "/lc_mmpc_sdk6.log"));
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ReadFile(path), "");
}

// A folder sitting at the copy-2 name is left in place, nothing is moved through it into copy 3,
// and copy 1 still receives the newest line.
TEST_F(SdkLogTest, RotationSkipsACopyThatIsAFolder) {
  std::string path = dir_ + "/lc.log";
  ASSERT_EQ(mkdir((dir_ + "/lc2.log").c_str(), 0700), 0);
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 10, false));
  for (int i = 1; i <= 3; ++i) SDK_LOG_INFO("line %d", i);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/lc2.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(Exists(dir_ + "/lc3.log"));  // nothing was copied through the folder
  EXPECT_NE(ReadFile(dir_ + "/lc1.log").find("line 3 ["), std::string::npos);
}

// A 200000-character argument must reach the file uncut, both through the printf-style macro and
// through the stream macro.
TEST_F(SdkLogTest, LongMessagesAreNotCut) {
  std::string path = dir_ + "/long.log";
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 10000000, false));
  std::string big(200000, 'x');
  SDK_LOG_INFO("%s|end", big.c_str());
  SDK_LOG_STREAM(kSdkLogWarning, "mmpc_rte") << "stream " << 42 << ' ' << big.size();
  std::string content = ReadFile(path);
  EXPECT_NE(content.find(big + "|end ["), std::string::npos);
  EXPECT_NE(content.find(" WARN[mmpc_rte "), std::string::npos);
  EXPECT_NE(content.find("] stream 42 200000 ["), std::string::npos);
}

// Four threads of 300 lines each must yield exactly 1200 lines, each one matching the full layout,
// so no two writes interleave within a line.
TEST_F(SdkLogTest, ConcurrentLinesStayWhole) {
  std::string path = dir_ + "/mt.log";
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 100000000, false));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) SDK_LOG_INFO("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(ReadFile(path));
  std::string line;
  int count = 0;
  std::regex shape(
      ".* INFO\\[ \\d+:0x[0-9a-f]+\\] thread \\d line \\d+ \\[sdk_log_test\\.cc:\\d+:.*\\]");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, 1200);
}

// Set only while the hook test runs; LoggingHook appends each formatted line it is handed.
std::string* hook_seen = nullptr;
void LoggingHook(const std::string& line) {
  if (hook_seen) *hook_seen += line;
  SDK_LOG_INFO("nested %s", "call");  // re-entrant: must not come back here
}

// A log call made while the hook is running bypasses the hook and the line format, and prints only
// its message text to standard error.
TEST_F(SdkLogTest, LogCallInsideTheHandlerPrintsTheBareText) {
  std::string seen;
  hook_seen = &seen;
  SetSdkLogHandlerHookForTest(LoggingHook);
  ::testing::internal::CaptureStderr();
  SDK_LOG_INFO("outer");
  std::string err = ::testing::internal::GetCapturedStderr();
  hook_seen = nullptr;
  EXPECT_NE(seen.find("] outer ["), std::string::npos);
  EXPECT_EQ(seen.find("nested"), std::string::npos);
  EXPECT_NE(err.find("nested call"), std::string::npos) << err;
  EXPECT_EQ(err.find("] nested"), std::string::npos) << err;  // bare text, no line format
}

TEST(SdkLogDiagnostic, FormatsTagAndLineThenDiscards) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DiagnosticMessage("physicalsocketserver", 42, "err %d", 7),
            "[physicalsocketserver:42  ]err 7");
  EXPECT_EQ(DiagnosticMessage("t", 12345, "x"), "[t:12345]x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A non-empty log-directory variable wins and gains a trailing slash if it lacks one; otherwise an
// absolute XDG_STATE_HOME is used, and a relative one or none falls back to HOME/.local/state,
// each under a fixed subfolder.
TEST(SdkLogDir, FollowsTheEnvironment) {
  struct Case {
    const char* log_dir;
    const char* state_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/var/lc", "/st", "/h", "/var/lc/"},
      {"/var/lc/", nullptr, "/h", "/var/lc/"},
      {"", "/st", "/h", "/st/lumacast/log/"},
      {nullptr, "relative", "/h", "/h/.local/state/lumacast/log/"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/state/lumacast/log/"},
  };
  auto set = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  // The three variables stay as the last case set them once the loop ends.
  for (const Case& c : cases) {
    set("LUMACAST_LOG_DIR", c.log_dir);
    set("XDG_STATE_HOME", c.state_home);
    set("HOME", c.home);
    EXPECT_EQ(SdkLogDir(), c.expected);
  }
}

}  // namespace
