// `lumacast-cli project --file` with two boxes, each on a network of its own (a network namespace
// per box, joined to the test's by a veth pair), given by address and by link code: each box is
// given a view address that names this PC by its address on that box's network, both show and
// page the presentation the CLI serves, and the PC's loopback addresses other than 127.0.0.1 are
// refused.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/slides/view_fetch.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/cli/box_namespace.h"
#include "tests/tools/cli/cli_child.h"
#include "tests/tools/docservice/docservice_fixture.h"
#include "tools/cli/project_command.h"

namespace {

using cli_test::CliChild;
using slides_test::FetchStatus;

constexpr int kConversionMs = 240000;
constexpr int kBoxMs = 30000;
const box_namespace::Network kNets[] = {{"lca", "10.79.1.1", "10.79.1.2"},
                                        {"lcc", "10.79.2.1", "10.79.2.2"}};

class CliFileNetnsTest : public ::testing::Test {
 protected:
  // Everything started later (the boxes' namespaces hang off it) is in the test's own namespace.
  static void SetUpTestSuite() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 || !box_namespace::Run("ip link set lo up")) {
      skip_ = "needs root for network namespaces";
    }
    // The box's browser engine does not start as root with its sandbox.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    dir_ = cli_test::RunFolder("lumacast_cli_file_netns_");
    ASSERT_FALSE(dir_.empty());
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    for (const char* name :
         {"LUMACAST_STORAGE_API", "LUMACAST_STORAGE_UPLOAD", "LUMACAST_PREVIEW_URL"}) {
      unsetenv(name);
    }
    deck_ = SampleDeck().toStdString();
    ASSERT_FALSE(deck_.empty()) << "LibreOffice could not make the sample presentation";
  }

  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (HasFailure()) {
        for (const std::string& line : boxes_[i].lines()) fprintf(stderr, "box %d: %s\n", i, line.c_str());
      }
      boxes_[i].Finish();
      box_namespace::RemoveLink(kNets[i]);
    }
  }

  // Box `i` shows `page` of 3 (from its line `from` on).
  bool Shows(int i, int page, size_t from = 0) {
    return boxes_[i].WaitLine(
               [&](const std::string& line) {
                 return IsEvent(line, "document_page") && JsonNumber(line, "page") == page &&
                        JsonNumber(line, "count") == 3;
               },
               kBoxMs, from) >= 0;
  }

  static std::string skip_;
  std::string dir_;
  std::string deck_;
  BoxProcess boxes_[2];
};

std::string CliFileNetnsTest::skip_;

TEST_F(CliFileNetnsTest, EachBoxFetchesFromThePcsAddressOnItsOwnNetwork) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(box_namespace::StartBox(&boxes_[i], LUMACAST_BOX_PATH, kNets[i]));
  }
  // The boxes by address, then by the link codes they show (decoded with this PC's address).
  const std::vector<std::vector<std::string>> ways = {
      {"--ip", kNets[0].box, "--ip", kNets[1].box},
      {boxes_[0].link_code(), boxes_[1].link_code()}};
  for (const std::vector<std::string>& boxes : ways) {
    SCOPED_TRACE(boxes[0]);
    const size_t start[] = {boxes_[0].line_count(), boxes_[1].line_count()};
    std::vector<std::string> args = {LUMACAST_CLI_PATH, "project"};
    args.insert(args.end(), boxes.begin(), boxes.end());
    args.insert(args.end(), {"--file", deck_});
    CliChild cli(args, dir_ + "/out" + boxes[0], "");
    ASSERT_TRUE(cli.WaitForOutput("onAcceptStartProjection", kConversionMs))
        << cli.Output() << cli.Errors();
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(kNets[i].box);
      EXPECT_TRUE(Shows(i, 1, start[i]));
      const int opened = boxes_[i].WaitEvent("document_open", kBoxMs, start[i]);
      ASSERT_GE(opened, 0);
      EXPECT_EQ(
          JsonField(boxes_[i].line(opened), "file_url").rfind("http://" + kNets[i].pc + ":", 0), 0u)
          << boxes_[i].line(opened);
    }
    // The PC's own addresses other than 127.0.0.1 may not fetch, whatever they ask.
    const std::string said = "the boxes fetch the slides from this PC, port ";
    const size_t at = cli.Errors().find(said);
    ASSERT_NE(at, std::string::npos) << cli.Errors();
    const int port = std::atoi(cli.Errors().c_str() + at + said.size());
    EXPECT_EQ(FetchStatus("127.0.0.2", port, "0123456789abcdef0123456789abcdef"), 403);

    const size_t from[] = {boxes_[0].line_count(), boxes_[1].line_count()};
    cli.Write("next\n");
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Shows(i, 2, from[i])) << kNets[i].box;
    cli.Write("stop\n");
    EXPECT_EQ(cli.Wait(20000), kProjectEnded) << cli.Errors();
    for (int i = 0; i < 2; ++i) EXPECT_GE(boxes_[i].WaitEvent("stop_received", kBoxMs, from[i]), 0);
  }
}

}  // namespace
