// What the command line's desktop paths load: `lumacast-cli stream` and a desktop
// `lumacast-cli project` run without the browser engine, Qt Quick or QML (the document client
// they link is the one without them), read from the running process's memory map.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

// The box's protocol headers come before Xlib's macros.
#include "tests/session/ds/fake_box.h"
#include "tests/platform/xvfb_server.h"
#include "tests/tools/cli/cli_child.h"

namespace {

using cli_test::CliChild;
using session_test::Loopback;

// The file names of the shared libraries mapped into process `pid` that start with one of
// `prefixes`.
std::set<std::string> MappedLibraries(pid_t pid, const std::vector<std::string>& prefixes) {
  std::set<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    for (const std::string& prefix : prefixes) {
      if (name.rfind(prefix, 0) == 0) found.insert(name);
    }
  }
  return found;
}

const std::vector<std::string> kBrowserLibraries = {"libQt6WebEngine", "libQt6Quick",
                                                    "libQt6Qml"};

class CliLibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = cli_test::RunFolder("lumacast_cli_libraries_");
    ASSERT_FALSE(dir_.empty());
    ASSERT_FALSE(xvfb_.display().empty());
  }

  std::string dir_;
  XvfbServer xvfb_{320, 240};
};

TEST_F(CliLibrariesTest, StreamLoadsNoBrowserEngine) {
  CliChild cli({LUMACAST_CLI_PATH, "stream", "--to", Loopback(60), "--port", "24411"},
               dir_ + "/stream", xvfb_.display());
  ASSERT_TRUE(cli.WaitForOutput("\"captured\":")) << cli.Errors();
  // Qt itself is there (the document client's core); what the browser needs is not.
  EXPECT_FALSE(MappedLibraries(cli.pid(), {"libQt6Core"}).empty());
  EXPECT_EQ(MappedLibraries(cli.pid(), kBrowserLibraries), std::set<std::string>());
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(10000), 0);
}

TEST_F(CliLibrariesTest, DesktopProjectionLoadsNoBrowserEngine) {
  session_test::FakeBox box(Loopback(61));
  ASSERT_TRUE(box.ok());
  CliChild cli({LUMACAST_CLI_PATH, "project", "--ip", Loopback(61), "--video-mode", "1"},
               dir_ + "/project", xvfb_.display());
  ASSERT_TRUE(cli.WaitForOutput("onAcceptStartProjection")) << cli.Output() << cli.Errors();
  EXPECT_EQ(MappedLibraries(cli.pid(), kBrowserLibraries), std::set<std::string>());
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(10000), 0);
}

}  // namespace
