// Faults under a running desktop projection, end to end: the real `lumacast-cli project` and the
// real `lumacast-box`, which is killed in the middle. The sender goes through its reconnect
// procedure, then ends the projection on its own, without hanging and without burning CPU while
// it waits; a new box on the same address then takes a new projection.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

// The box's protocol headers come before Xlib's macros.
#include "tests/tools/box/box_process.h"
#include "tests/platform/xvfb_server.h"
#include "tests/tools/cli/cli_child.h"
#include "tools/cli/project_command.h"

namespace {

using cli_test::CliChild;
using cli_test::Events;

class CliFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = cli_test::RunFolder("lumacast_cli_faults_");
    ASSERT_FALSE(dir_.empty());
  }
  std::unique_ptr<CliChild> Run(const std::vector<std::string>& args, const std::string& display) {
    std::vector<std::string> argv = {LUMACAST_CLI_PATH, "project"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<CliChild>(argv, dir_ + "/out" + std::to_string(++runs_), display);
  }
  bool StartBox(BoxProcess* box) {
    return box->Start(LUMACAST_BOX_PATH, kBox,
                      {"--control-port", "11222", "--port", "11111", "--cursor-port", "37519"});
  }
  static constexpr const char* kBox = "127.0.0.76";
  std::string dir_;
  int runs_ = 0;
};

// CPU seconds (user + system) of all children reaped so far.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(CliFaultsTest, BoxKilledDuringAProjection) {
  XvfbServer xvfb(640, 360);
  ASSERT_FALSE(xvfb.display().empty());
  {
    BoxProcess box;
    ASSERT_TRUE(StartBox(&box));
    const double cpu_before = ChildrenCpuSeconds();
    auto cli = Run({"--ip", kBox, "--video-mode", "1"}, xvfb.display());
    ASSERT_TRUE(cli->WaitForOutput("onAcceptStartProjection", 20000)) << cli->Errors();
    ASSERT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 3; },
                           10000),
              0);
    box.Signal(SIGKILL);
    box.Finish(false);
    const auto killed = std::chrono::steady_clock::now();
    // The reconnect procedure runs its course (about half a minute), then the projection ends.
    const int status = cli->Wait(90000);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    ASSERT_NE(status, -1) << "the sender hangs after the box went away\n" << cli->Errors();
    EXPECT_EQ(status, kProjectEnded) << cli->Output();
    const std::vector<std::string> events = Events(cli->Output());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "ended") << cli->Output();
    // Nothing spins meanwhile: the whole run, stream included, used well under one core.
    const double cpu = ChildrenCpuSeconds() - cpu_before;
    std::printf("the sender ended %.1f s after the box was killed, %.1f CPU s in all\n", waited,
                cpu);
    EXPECT_LT(cpu, 0.5 * (waited + 10)) << cli->Errors();
  }
  // A new box on the same address takes a new projection.
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box));
  auto cli = Run({"--ip", kBox, "--video-mode", "1", "--seconds", "2"}, xvfb.display());
  EXPECT_EQ(cli->Wait(30000), kProjectEnded) << cli->Output() << cli->Errors();
  EXPECT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 1; }, 5000),
            0);
}

}  // namespace
