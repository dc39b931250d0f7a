// `lumacast-cli project` end to end on loopback, against the real lumacast-box and against
// in-test boxes: the callbacks as JSON lines, the exit status of each outcome, paging from
// standard input, and the arguments refused before anything starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The box's protocol headers come before Xlib's macros.
#include "tests/session/ds/fake_box.h"
#include "tests/tools/box/box_process.h"
#include "tests/platform/xvfb_server.h"
#include "tests/tools/cli/cli_child.h"
#include "tools/cli/project_command.h"

namespace {

using cli_test::CliChild;
using cli_test::Events;
using session_test::FakeBox;
using session_test::Loopback;

class CliProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = cli_test::RunFolder("lumacast_cli_project_");
    ASSERT_FALSE(dir_.empty());
  }
  std::unique_ptr<CliChild> Run(const std::vector<std::string>& args,
                                const std::string& display = "") {
    std::vector<std::string> argv = {LUMACAST_CLI_PATH, "project"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<CliChild>(argv, dir_ + "/out" + std::to_string(++runs_), display);
  }
  std::string dir_;
  int runs_ = 0;
};

TEST_F(CliProjectTest, DesktopProjectionToTheRealBox) {
  XvfbServer xvfb(640, 360);
  ASSERT_FALSE(xvfb.display().empty());
  // The sender sends changed pictures only: a corner keeps changing while the box counts them.
  ScreenAnimator moving(xvfb.name(), 620, 340);
  struct Case {
    std::string option;     // how the box ends the projection
    std::string box_event;  // and its line for it
  };
  // A box that answers the start again with a rejection once it has accepted ends the
  // projection as its stop request does: not a refused start.
  for (const Case& c : {Case{"--stop-after", "stop_sent"}, Case{"--reject-after", "late_answer"}}) {
    SCOPED_TRACE(c.option);
    BoxProcess box;
    ASSERT_TRUE(box.Start(LUMACAST_BOX_PATH, Loopback(70),
                          {"--control-port", "11222", "--port", "11111", "--cursor-port", "37519",
                           c.option, "2"}));
    auto cli = Run({"--ip", Loopback(70), "--video-mode", "1"}, xvfb.display());
    EXPECT_EQ(cli->Wait(20000), kProjectEnded) << cli->Output() << cli->Errors();
    EXPECT_EQ(Events(cli->Output()),
              (std::vector<std::string>{"startProjection", "onAcceptStartProjection",
                                        "onStopProjectionRequest", "ended"}));
    // The box showed the stream, then ended the projection itself.
    EXPECT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 1; },
                           5000),
              0);
    EXPECT_GE(box.WaitEvent(c.box_event, 5000), 0);
    EXPECT_EQ(box.WaitEvent("stop_received", 100), -1);
  }
}

TEST_F(CliProjectTest, DesktopProjectionEndedByTheBox) {
  XvfbServer xvfb(320, 240);
  ASSERT_FALSE(xvfb.display().empty());
  FakeBox box(Loopback(71));
  ASSERT_TRUE(box.ok());
  auto cli = Run({"--ip", Loopback(71), "--video-mode", "1"}, xvfb.display());
  ASSERT_TRUE(cli->WaitForOutput("onAcceptStartProjection")) << cli->Output() << cli->Errors();
  box.SendStop();
  EXPECT_EQ(cli->Wait(10000), kProjectEnded) << cli->Output();
  EXPECT_EQ(Events(cli->Output()),
            (std::vector<std::string>{"startProjection", "onAcceptStartProjection",
                                      "onStopProjectionRequest", "ended"}));
  EXPECT_NE(cli->Output().find(std::string("\"boxes\":[\"") + Loopback(71) + "\"]"), std::string::npos);
  EXPECT_NE(cli->Output().find("\"outcome\":\"ended\",\"projected_s\":"), std::string::npos);
  EXPECT_NE(cli->Output().find("\"exit\":0}"), std::string::npos);
  // The box ended it: no stop request goes back.
  EXPECT_EQ(box.count(mmp::DS_STOP_PROJECTION_REQUEST), 0u);
}

TEST_F(CliProjectTest, OurOwnEndTellsTheBox) {
  XvfbServer xvfb(320, 240);
  ASSERT_FALSE(xvfb.display().empty());
  FakeBox box(Loopback(72));
  struct Case {
    std::vector<std::string> extra;
    bool interrupt;
  };
  for (const Case& c : {Case{{}, true}, Case{{"--seconds", "0.5"}, false}}) {
    std::vector<std::string> args = {"--ip", Loopback(72), "--video-mode", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const size_t stops = box.count(mmp::DS_STOP_PROJECTION_REQUEST);
    auto cli = Run(args, xvfb.display());
    ASSERT_TRUE(cli->WaitForOutput("onAcceptStartProjection")) << cli->Errors();
    if (c.interrupt) cli->Signal(SIGINT);
    EXPECT_EQ(cli->Wait(10000), kProjectEnded) << cli->Output();
    EXPECT_EQ(box.count(mmp::DS_STOP_PROJECTION_REQUEST), stops + 1);
    EXPECT_EQ(Events(cli->Output()).back(), "ended");
  }
}

TEST_F(CliProjectTest, EachOutcomeHasItsExitStatus) {
  XvfbServer xvfb(320, 240);
  ASSERT_FALSE(xvfb.display().empty());
  FakeBox box(Loopback(73));
  struct Case {
    FakeBox::Answer answer;
    int status;
    std::string event;
  };
  const std::vector<Case> cases = {
      {FakeBox::Answer::kReject, kProjectRejected, "onRejectProjection"},
      {FakeBox::Answer::kBusy, kProjectBusy, "onPeerBusy"},
      {FakeBox::Answer::kSilent, kProjectNoAnswer, "ended"},
  };
  for (const Case& c : cases) {
    box.set_answer(c.answer, 5);
    auto cli = Run({"--ip", Loopback(73), "--answer-timeout", "0.5"}, xvfb.display());
    EXPECT_EQ(cli->Wait(10000), c.status) << c.event << cli->Output();
    EXPECT_EQ(Events(cli->Output())[1], c.event);
  }
  EXPECT_NE(CliChild::ReadFile(dir_ + "/out1").find("\"reject_reason\":5"), std::string::npos);
  // None of them told the box to stop: it never accepted.
  EXPECT_EQ(box.count(mmp::DS_STOP_PROJECTION_REQUEST), 0u);
}

TEST_F(CliProjectTest, DocumentProjectionPagesFromStandardInput) {
  FakeBox a(Loopback(74)), b(Loopback(75));
  auto cli = Run({"--ip", Loopback(74), "--ip", Loopback(75), "--document",
                  "https://view.example/a?viewToken=aaaa1111", "--document",
                  "https://view.example/b?viewToken=bbbb2222", "--suffix", "ppt"});
  ASSERT_TRUE(cli->WaitForOutput("onAcceptStartProjection")) << cli->Output() << cli->Errors();
  EXPECT_EQ(a.Last<mmp::StartProjectionRequestInNoStreamMode>(
                 mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM).file_url(),
            "https://view.example/a?viewToken=aaaa1111");
  EXPECT_EQ(b.Last<mmp::StartProjectionRequestInNoStreamMode>(
                 mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM).file_suffix(),
            "ppt");
  cli->Write("next\n");
  ASSERT_TRUE(cli->WaitForOutput("\"command\":1}"));
  cli->Write("prev\nnotes\n");
  ASSERT_TRUE(cli->WaitForOutput("\"command\":0}"));
  cli->Write("stop\n");
  EXPECT_EQ(cli->Wait(10000), kProjectEnded);
  // A command's line is written when the call returns, so its confirmation may come first.
  const std::string out = cli->Output();
  std::vector<std::string> events = Events(out);
  EXPECT_EQ(std::count(events.begin(), events.end(), "sendProjectionCommand"), 3) << out;
  EXPECT_EQ(std::count(events.begin(), events.end(), "onNoStreamProjectionCommandResponse"), 2)
      << out;
  EXPECT_LT(out.find("\"command\":1}"), out.find("\"command\":0}"));
  EXPECT_NE(out.find("\"command\":\"notes\",\"result\":0"), std::string::npos);
  EXPECT_EQ(events.back(), "ended");
  EXPECT_TRUE(a.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
  EXPECT_TRUE(b.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
}

TEST_F(CliProjectTest, FailuresBeforeTheStart) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, kProjectUsage},
      {{"--ip", Loopback(76), "--ip", Loopback(77), "--ip", Loopback(78)}, kProjectUsage},
      {{"--ip", Loopback(300)}, kProjectUsage},
      {{"DJ1E5", "--ip", Loopback(76)}, kProjectUsage},
      {{"--ip", Loopback(76), "--video-mode", "7"}, kProjectUsage},
      {{"--ip", Loopback(76), "--document", ""}, kProjectUsage},
      {{"--ip", Loopback(76), "--seconds"}, kProjectUsage},
      // Not five symbols: no address on any PC.
      {{"ZZ", "--document", "https://view.example/x"}, kProjectFailed},
      // A desktop projection without a screen to capture.
      {{"--ip", Loopback(76)}, kProjectFailed},
  };
  FakeBox box(Loopback(76));
  for (const Case& c : cases) {
    auto cli = Run(c.args);
    EXPECT_EQ(cli->Wait(10000), c.status) << testing::PrintToString(c.args) << cli->Errors();
  }
  EXPECT_EQ(box.connection_count(), 0u);
}

}  // namespace
