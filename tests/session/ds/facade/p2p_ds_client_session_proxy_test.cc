// The projection client's facade through its shared library, as the interface uses it: what the
// library exports, the settings' defaults, the link-code conversions, refused starts, terminate
// and what every operation answers after it, and copies that share one engine.
#include "session/ds/p2p_ds_client_session_proxy.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "tests/sanitizer_threads.h"

namespace {

// Counts every callback the proxy makes. RefusedStartsAndTerminate expects the count to stay 0,
// since no box is ever reached.
class NullCallback : public IP2PDsClientSessionCb {
 public:
  void onAcceptStartProjection() override { ++calls; }
  void onRejectProjection(int) override { ++calls; }
  void onPeerBusy() override { ++calls; }
  void onStopProjectionRequest() override { ++calls; }
  void onNoStreamProjectionCommandResponse(int) override { ++calls; }
  int calls = 0;
};

// Returns all that the command wrote to standard output. If popen fails, the result is empty, and
// callers treat that as failure.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Counts one entry of /proc/self/task per thread and skips "." and "..". StartSanitizerThreads
// runs first, so a baseline count already includes the sanitizer's own thread.
int ThreadCount() {
  StartSanitizerThreads();
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Points the SDK log at one shared temp folder and records how long the log already is. Log() then
// returns only what this test wrote.
class FacadeTest : public ::testing::Test {
 protected:
  // The SDK log keeps the first file it opened for the whole process: one folder for all tests.
  void SetUp() override {
    // The folder is made once per process by a static initialiser. mkdtemp fills in the XXXXXX,
    // and an empty string marks failure, which the assertion below turns into a failed test.
    static const std::string dir = [] {
      char name[] = "/tmp/lumacast_facade_XXXXXX";
      return std::string(mkdtemp(name) ? name : "");
    }();
    ASSERT_FALSE(dir.empty());
    log_dir_ = dir;
    setenv("LUMACAST_LOG_DIR", log_dir_.c_str(), 1);
    // This is a byte offset into the file, not a line count.
    log_start_ = Log().size();
  }
  // What was logged since the test began.
  std::string Log() {
    std::ifstream in(log_dir_ + "/lc_mmpc_sdk.log");
    std::stringstream text;
    text << in.rdbuf();
    // std::min keeps substr from throwing when the file is shorter than the recorded start, for
    // example when the file is missing and the text is empty.
    return text.str().substr(std::min(log_start_, text.str().size()));
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Matches may overlap, because each search resumes one character past the last match: "aa" in
    // "aaa" counts 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string log_dir_;
  size_t log_start_ = 0;
  NullCallback callback_;
};

// Every demangled dynamic symbol that the library defines must start with an allowed prefix or be
// one of the three linker symbols. Each facade operation must then appear exactly once.
TEST(FacadeLibraryTest, ExportsTheFacadeAndNothingElse) {
  const std::string symbols =
      RunCommand(std::string("nm -DC --defined-only ") + LUMACAST_SESSION_LIBRARY);
  ASSERT_FALSE(symbols.empty());
  const std::vector<std::string> allowed = {
      "P2PDsClientSessionProxy::", "P2PDsClientSettings::P2PDsClientSettings(",
      "P2PDsClientSettings::operator=(", "typeinfo for P2PDsClientSessionProxy",
      "typeinfo name for P2PDsClientSessionProxy", "vtable for P2PDsClientSessionProxy"};
  const std::set<std::string> linker = {"__bss_start", "_edata", "_end"};
  std::set<std::string> names;
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);) {
    // "ADDRESS TYPE NAME"
    std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    names.insert(name);
    bool ok = linker.count(name) != 0;
    // rfind(prefix, 0) == 0 is a starts-with test.
    for (const std::string& prefix : allowed) ok = ok || name.rfind(prefix, 0) == 0;
    EXPECT_TRUE(ok) << "exported: " << name;
  }
  for (const char* op :
       {"init()", "terminate()", "startProjection(P2PDsClientSettings const&)", "stopProjection()",
        "cancelProjection()", "sendProjectionCommand(ProjectionCommand)",
        "startConference(P2PVccClientSettings const&)", "stopConference()",
        "getIpFromVerfCode(char const*, char*)", "getVerfCodeFromIp(char const*, char*)",
        "updateScreenInfoFromApp(P2PDsScreenInfo const&)"}) {
    // Signatures use nm's demangled spelling, such as "char const*" rather than "const char*".
    EXPECT_EQ(names.count(std::string("P2PDsClientSessionProxy::") + op), 1u) << op;
  }
  EXPECT_EQ(names.count("P2PDsClientSettings::P2PDsClientSettings()"), 1u);
}

TEST(SettingsTest, DefaultsAndEmptyTextFields) {
  // Fill the memory first, so that the constructor's zero-fill shows.
  alignas(P2PDsClientSettings) unsigned char memory[sizeof(P2PDsClientSettings)];
  memset(memory, 'x', sizeof(memory));
  auto* s = new (memory) P2PDsClientSettings();
  EXPECT_FALSE(s->use_ip_address);
  EXPECT_EQ(s->video_mode, 0);
  EXPECT_EQ(s->link_num, 0);
  EXPECT_EQ(s->render_layout, 1);
  EXPECT_EQ(s->projection_mode, 0);
  for (int i = 0; i < 2; ++i) {
    // The whole array is compared, not just up to the first NUL, so every byte must be zero.
    EXPECT_EQ(std::string(s->verf_codes[i], sizeof(s->verf_codes[i])), std::string(20, '\0'));
    EXPECT_EQ(std::string(s->file_urls[i], sizeof(s->file_urls[i])), std::string(500, '\0'));
  }
  EXPECT_EQ(std::string(s->file_suffix, sizeof(s->file_suffix)), std::string(20, '\0'));
  P2PVccClientSettings conference;
  EXPECT_EQ(std::string(conference.phone_number_2, 10), std::string(10, '\0'));
  // A field without NUL is read as its full length and no further.
  P2PDsClientSettings copy = *s;
  memset(copy.verf_codes[0], 'A', sizeof(copy.verf_codes[0]));
  // FieldText must stop at the field's size when there is no NUL: exactly 20 'A's.
  EXPECT_EQ(FieldText(copy.verf_codes[0]), std::string(20, 'A'));
  // Placement new needs this explicit destructor call.
  s->~P2PDsClientSettings();
}

TEST_F(FacadeTest, LinkCodeConversions) {
  P2PDsClientSessionProxy proxy(&callback_);
  ASSERT_EQ(proxy.init(), 0);
  // The buffer starts non-empty so that the test can see a call write an empty string when no code
  // exists.
  char code[6] = "?????";
  EXPECT_EQ(proxy.getVerfCodeFromIp("192.168.1.100", code), 0);
  EXPECT_STREQ(code, "DJ1E5");
  EXPECT_EQ(proxy.getVerfCodeFromIp("1.2.3", code), 0);  // no code for it
  EXPECT_STREQ(code, "");
  EXPECT_EQ(proxy.getVerfCodeFromIp(nullptr, code), -1);

  char ip[16] = "x";
  // Lower-case codes decode too.
  EXPECT_EQ(proxy.getIpFromVerfCode("dj1e5", ip), 0);
  // The first number comes from this PC's own address (empty when it has none).
  const std::string decoded = ip;
  if (!decoded.empty()) {
    // Only the part from the first dot on is compared, because the first number comes from this
    // PC.
    EXPECT_EQ(decoded.substr(decoded.find('.')), ".168.1.100");
  }
  // A malformed code still returns 0 and reports failure with an empty output; -1 here comes only
  // from null arguments.
  EXPECT_EQ(proxy.getIpFromVerfCode("DJ1E", ip), 0);  // four characters
  EXPECT_STREQ(ip, "");
  EXPECT_EQ(proxy.getIpFromVerfCode("DJ1E5", nullptr), -1);
  EXPECT_EQ(proxy.getIpFromVerfCode(nullptr, ip), -1);
  EXPECT_EQ(proxy.updateScreenInfoFromApp(P2PDsScreenInfo()), 0);
  EXPECT_EQ(proxy.terminate(), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("getVerfCodeFromIp ip=192.168.1.100"), std::string::npos);
  EXPECT_NE(log.find("getIpFromVerfCode verf_code=dj1e5"), std::string::npos);
}

TEST_F(FacadeTest, RefusedStartsAndTerminate) {
  const int threads = ThreadCount();
  P2PDsClientSessionProxy proxy(&callback_);
  // init starts exactly one thread, and terminate below joins it again.
  EXPECT_EQ(ThreadCount(), threads);  // nothing runs before init
  ASSERT_EQ(proxy.init(), 0);
  EXPECT_EQ(ThreadCount(), threads + 1);
  P2PDsClientSettings settings;
  // Default settings have link_num 0, so nothing is sent and the call answers 0.
  EXPECT_EQ(proxy.startProjection(settings), 0);  // no box: nothing happens
  settings.link_num = 3;
  // A link_num above 2 or below 0 is refused with -1, and "link_num > 2" is logged.
  EXPECT_EQ(proxy.startProjection(settings), -1);
  settings.link_num = -1;
  EXPECT_EQ(proxy.startProjection(settings), -1);
  EXPECT_EQ(proxy.sendProjectionCommand(ProjectionCommand_Next), -1);
  EXPECT_EQ(proxy.stopProjection(), 0);
  EXPECT_EQ(proxy.cancelProjection(), 0);

  EXPECT_EQ(proxy.terminate(), 0);
  EXPECT_EQ(ThreadCount(), threads);
  // A second terminate also answers 0.
  EXPECT_EQ(proxy.terminate(), 0);
  // After terminate every forwarding operation answers -1 and says why.
  char out[16];
  P2PVccClientSettings conference;
  EXPECT_EQ(proxy.init(), -1);
  EXPECT_EQ(proxy.startProjection(P2PDsClientSettings()), -1);
  EXPECT_EQ(proxy.stopProjection(), -1);
  EXPECT_EQ(proxy.cancelProjection(), -1);
  EXPECT_EQ(proxy.sendProjectionCommand(ProjectionCommand_Pre), -1);
  EXPECT_EQ(proxy.startConference(conference), -1);
  EXPECT_EQ(proxy.stopConference(), -1);
  EXPECT_EQ(proxy.getIpFromVerfCode("DJ1E5", out), -1);
  EXPECT_EQ(proxy.getVerfCodeFromIp("192.168.1.100", out), -1);
  const std::string log = Log();
  // One "ds_client_session is null" line for each of the nine calls after the second terminate.
  EXPECT_EQ(Count(log, "ds_client_session is null"), 9);
  EXPECT_NE(log.find("link_num > 2"), std::string::npos);
  EXPECT_EQ(callback_.calls, 0);
}

TEST_F(FacadeTest, CopiesShareOneEngine) {
  const int threads = ThreadCount();
  {
    P2PDsClientSessionProxy first(&callback_);
    ASSERT_EQ(first.init(), 0);
    P2PDsClientSessionProxy second(first);
    // The copy shares the engine that first already started, so its init is refused.
    EXPECT_EQ(second.init(), -1);  // the same engine, already started
    EXPECT_EQ(second.terminate(), 0);
    // A terminate through the copy ended the engine for first too, and its thread is gone.
    EXPECT_EQ(first.stopProjection(), -1);  // ended for both
    EXPECT_EQ(ThreadCount(), threads);
  }
  {
    // The last copy to go ends an engine nobody terminated.
    P2PDsClientSessionProxy first(&callback_);
    ASSERT_EQ(first.init(), 0);
    P2PDsClientSessionProxy other(&callback_);
    // After the assignment, other shares first's engine. When both go out of scope, the last one
    // ends that engine, and the thread count below returns to the baseline.
    other = first;
    EXPECT_EQ(ThreadCount(), threads + 1);
  }
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
