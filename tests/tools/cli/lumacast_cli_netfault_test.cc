// The box's network gone in the middle of a desktop projection: the PC (lumacast-cli) and the box
// (lumacast-box) run in two network namespaces the test makes, joined by a veth pair, and once
// the box shows the stream, nftables in the box's namespace drop everything both ways. The
// sender notices the silence, goes through its reconnect procedure and then ends the projection
// on its own, without hanging and without burning CPU meanwhile. Skipped where namespaces or
// nftables cannot be used.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

constexpr const char* kPcAddress = "10.78.0.1";
constexpr const char* kBoxAddress = "10.78.0.2";

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Two namespaces joined by a veth pair; removed again by the destructor.
class Namespaces {
 public:
  Namespaces() {
    const std::string id = std::to_string(getpid());
    pc_ = "lfpc" + id;
    box_ = "lfbox" + id;
    if (Shell("ip netns add " + pc_) != 0) {
      error_ = "network namespaces are not allowed here";
      return;
    }
    made_pc_ = true;
    if (Shell("ip netns add " + box_) != 0) {
      error_ = "a second network namespace could not be made";
      return;
    }
    made_box_ = true;
    const std::string steps[] = {
        "ip link add lfv" + id + " netns " + pc_ + " type veth peer name lfw" + id + " netns " +
            box_,
        "ip -n " + pc_ + " addr add " + kPcAddress + "/24 dev lfv" + id,
        "ip -n " + box_ + " addr add " + kBoxAddress + "/24 dev lfw" + id,
        "ip -n " + pc_ + " link set lfv" + id + " up",
        "ip -n " + box_ + " link set lfw" + id + " up",
        "ip -n " + pc_ + " link set lo up",
        "ip -n " + box_ + " link set lo up",
    };
    for (const std::string& step : steps) {
      if (Shell(step) != 0) {
        error_ = "could not set up the namespaces: " + step;
        return;
      }
    }
    if (Shell("ip netns exec " + box_ + " nft list tables") != 0) error_ = "nftables cannot be used";
  }
  ~Namespaces() {
    if (made_box_) Shell("ip netns del " + box_);
    if (made_pc_) Shell("ip netns del " + pc_);
  }
  // Drops every packet into and out of the box's namespace.
  bool CutTheBoxOff() {
    const std::string nft = "ip netns exec " + box_ + " nft ";
    return Shell(nft + "add table inet cut") == 0 &&
           Shell(nft + "'add chain inet cut in { type filter hook input priority 0; policy drop; }'") ==
               0 &&
           Shell(nft +
               "'add chain inet cut out { type filter hook output priority 0; policy drop; }'") == 0;
  }
  const std::string& error() const { return error_; }
  const std::string& pc() const { return pc_; }
  const std::string& box() const { return box_; }

 private:
  std::string pc_, box_, error_;
  bool made_pc_ = false, made_box_ = false;
};

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(CliNetworkFaultTest, BoxNetworkGoneDuringAProjection) {
  Namespaces namespaces;
  if (!namespaces.error().empty()) GTEST_SKIP() << namespaces.error();
  char dir_template[] = "/tmp/lumacast_cli_netfault_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  setenv("LUMACAST_LOG_DIR", (dir + "/log").c_str(), 1);
  XvfbServer xvfb(640, 360);
  ASSERT_FALSE(xvfb.display().empty());

  // The box inside its namespace, through a small script that BoxProcess runs.
  const std::string script = dir + "/box-in-namespace";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "#!/bin/sh\nexec ip netns exec %s %s \"$@\"\n", namespaces.box().c_str(),
          LUMACAST_BOX_PATH);
  fclose(f);
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  BoxProcess box;
  ASSERT_TRUE(box.Start(script, kBoxAddress,
                        {"--control-port", "11222", "--port", "11111", "--cursor-port", "37519"}));

  const double cpu_before = ChildrenCpuSeconds();
  CliChild cli({"/usr/bin/env", "ip", "netns", "exec", namespaces.pc(), LUMACAST_CLI_PATH,
                "project", "--ip", kBoxAddress, "--video-mode", "1"},
               dir + "/cli.out", xvfb.display());
  ASSERT_TRUE(cli.WaitForOutput("onAcceptStartProjection", 20000)) << cli.Errors();
  ASSERT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 3; }, 10000),
            0);
  ASSERT_TRUE(namespaces.CutTheBoxOff());
  const auto cut = std::chrono::steady_clock::now();
  const int status = cli.Wait(180000);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
  ASSERT_NE(status, -1) << "the sender still runs 180 s after the network went\n" << cli.Errors();
  EXPECT_EQ(status, kProjectEnded) << cli.Output();
  const std::vector<std::string> events = Events(cli.Output());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "ended") << cli.Output();
  const double cpu = ChildrenCpuSeconds() - cpu_before;
  std::printf("the sender ended %.1f s after the network went, %.1f CPU s in all\n", waited, cpu);
  EXPECT_LT(cpu, 0.5 * (waited + 10)) << cli.Errors();
  box.Finish(true);
  Shell("rm -rf '" + dir + "'");
}

}  // namespace
