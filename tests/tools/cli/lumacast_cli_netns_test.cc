// Link codes for real: the PC (lumacast-cli) and the box (lumacast-box) run in two network
// namespaces the test makes, joined by a veth pair with the addresses 10.77.0.1 (PC) and
// 10.77.0.2 (box). The box prints its link code; the code typed on the PC, decoded with the PC's
// own address, reaches the box, which receives the desktop stream and ends the projection.
// Skipped where namespaces cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/box/box_process.h"
#include "tests/tools/cli/cli_child.h"
#include "tools/cli/project_command.h"
// Xlib's macros last.
#include "tests/platform/xvfb_server.h"

namespace {

using cli_test::CliChild;
using cli_test::Events;

constexpr const char* kPcAddress = "10.77.0.1";
constexpr const char* kBoxAddress = "10.77.0.2";

// Two namespaces joined by a veth pair; removed again by the destructor.
class NamespacePair {
 public:
  NamespacePair() {
    const std::string id = std::to_string(getpid());
    pc_ = "lcpc" + id;
    box_ = "lcbox" + id;
    if (Run("ip netns add " + pc_) != 0) {
      error_ = "network namespaces are not allowed here (ip netns add failed)";
      return;
    }
    made_pc_ = true;
    if (Run("ip netns add " + box_) != 0) {
      error_ = "a second network namespace could not be made";
      return;
    }
    made_box_ = true;
    const std::string steps[] = {
        "ip link add lcv" + id + " netns " + pc_ + " type veth peer name lcw" + id + " netns " +
            box_,
        "ip -n " + pc_ + " addr add " + kPcAddress + "/24 dev lcv" + id,
        "ip -n " + box_ + " addr add " + kBoxAddress + "/24 dev lcw" + id,
        "ip -n " + pc_ + " link set lcv" + id + " up",
        "ip -n " + box_ + " link set lcw" + id + " up",
        "ip -n " + pc_ + " link set lo up",
        "ip -n " + box_ + " link set lo up",
    };
    for (const std::string& step : steps) {
      if (Run(step) != 0) {
        error_ = "could not set up the namespaces: " + step;
        return;
      }
    }
  }
  ~NamespacePair() {
    if (made_box_) Run("ip netns del " + box_);
    if (made_pc_) Run("ip netns del " + pc_);
  }
  const std::string& error() const { return error_; }
  const std::string& pc() const { return pc_; }
  const std::string& box() const { return box_; }

 private:
  static int Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
  }
  std::string pc_, box_, error_;
  bool made_pc_ = false, made_box_ = false;
};

class CliNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!namespaces_.error().empty()) GTEST_SKIP() << namespaces_.error();
    char dir[] = "/tmp/lumacast_cli_netns_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("LUMACAST_LOG_DIR", (dir_ + "/log").c_str(), 1);
  }

  // Starts the box inside its namespace (through a small script that BoxProcess runs) with the
  // ports a PC uses; its link code in `code_`.
  void StartBox(const std::vector<std::string>& options) {
    const std::string script = dir_ + "/box-in-namespace";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#!/bin/sh\nexec ip netns exec %s %s \"$@\"\n", namespaces_.box().c_str(),
            LUMACAST_BOX_PATH);
    fclose(f);
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    std::vector<std::string> args = {"--control-port", "11222", "--port", "11111",
                                     "--cursor-port", "37519"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_TRUE(box_.Start(script, kBoxAddress, args));
    code_ = box_.link_code();
    ASSERT_EQ(code_.size(), 5u);
  }
  // lumacast-cli inside the PC's namespace.
  std::unique_ptr<CliChild> RunCli(const std::vector<std::string>& args,
                                   const std::string& display = "") {
    std::vector<std::string> argv = {"/usr/bin/env", "ip", "netns", "exec", namespaces_.pc(),
                                     LUMACAST_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<CliChild>(argv, dir_ + "/cli.out", display);
  }

  NamespacePair namespaces_;
  std::string dir_;
  BoxProcess box_;
  std::string code_;
};

TEST_F(CliNetnsTest, BoxLinkCodeTypedOnThePcReachesTheBox) {
  XvfbServer xvfb(640, 360);
  ASSERT_FALSE(xvfb.display().empty());
  StartBox({"--stop-after", "2"});
  // The sender sends changed pictures only: a corner keeps changing while the box counts them.
  ScreenAnimator moving(xvfb.name(), 620, 340);
  auto cli_process = RunCli({"project", code_, "--video-mode", "1"}, xvfb.display());
  CliChild& cli = *cli_process;
  BoxProcess& box = box_;
  EXPECT_EQ(cli.Wait(30000), kProjectEnded) << cli.Output() << cli.Errors();
  EXPECT_EQ(Events(cli.Output()),
            (std::vector<std::string>{"startProjection", "onAcceptStartProjection",
                                      "onStopProjectionRequest", "ended"}));
  EXPECT_NE(cli.Output().find(std::string("\"boxes\":[\"") + kBoxAddress + "\"]"),
            std::string::npos);
  const int start = box.WaitEvent("start_request", 1000);
  ASSERT_GE(start, 0);
  EXPECT_EQ(JsonField(box.line(start), "self_ip"), kPcAddress);
  EXPECT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 3; }, 5000),
            0);
}

}  // namespace

namespace {

TEST_F(CliNetnsTest, ConferenceByLinkCode) {
  StartBox({});
  auto cli = RunCli({"conference", "start", code_, "--peer", "peer7", "--phone1", "5550100"});
  const int start = box_.WaitEvent("conference_start", 10000);
  ASSERT_GE(start, 0) << cli->Output() << cli->Errors();
  EXPECT_EQ(JsonField(box_.line(start), "peer_id"), "peer7");
  cli->Write("stop\n");
  EXPECT_EQ(cli->Wait(10000), 0);
  EXPECT_GE(box_.WaitEvent("conference_stop", 5000), 0);
  EXPECT_EQ(Events(cli->Output()), (std::vector<std::string>{"startConference", "stopConference"}));
  EXPECT_NE(cli->Output().find(std::string("\"box\":\"") + kBoxAddress + "\""), std::string::npos);
}

}  // namespace
