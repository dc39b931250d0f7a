// The projection engine end to end against the real lumacast-box on loopback (several boxes on
// distinct 127.0.0.x addresses): acceptance by one and by two boxes with one stream reaching
// both, a rejection after an acceptance, a busy box, a box that never answers, a box that stops
// or drops the connection after acceptance, heartbeats from one of two boxes holding the
// projection, and a paging command confirmed by both boxes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "session/ds/p2p_ds_client_session.h"
#include "tests/session/ds/log_capture.h"
#include "tests/session/ds/real_box.h"
#include "tests/session/ds/session_fixture.h"
// Xlib's macros after the protocol headers.
#include "tests/platform/xvfb_server.h"

namespace {

using session_test::DesktopTo;
using session_test::Loopback;
using session_test::DocumentTo;
using session_test::EventLines;
using session_test::LogCapture;
using session_test::RecordingCallback;
using session_test::StartRealBox;
using session_test::WaitFor;
using session_test::WaitStat;

class SessionBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { session_test::UseTempLogDir(); }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(engine_->terminate(), 0);
    }
  }
  void Start(int tick_ms) {
    engine_ = std::make_unique<P2PDsClientSession>(&cb_, session_test::TestOptions(tick_ms));
    ASSERT_EQ(engine_->init(), 0);
  }
  // A private desktop for the stream.
  void UseDisplay() {
    xvfb_ = std::make_unique<XvfbServer>(640, 360);
    ASSERT_FALSE(xvfb_->display().empty());
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }

  std::unique_ptr<XvfbServer> xvfb_;
  RecordingCallback cb_;
  LogCapture log_;
  std::unique_ptr<P2PDsClientSession> engine_;
};

TEST_F(SessionBoxTest, OneAndTwoBoxesAcceptAndOneStreamReachesEach) {
  UseDisplay();
  Start(2000);
  const std::vector<std::vector<std::string>> projections = {{Loopback(91)},
                                                             {Loopback(92), Loopback(93)}};
  for (const auto& addresses : projections) {
    cb_.Clear();
    std::vector<std::unique_ptr<BoxProcess>> boxes;
    for (const std::string& address : addresses) {
      boxes.push_back(std::make_unique<BoxProcess>());
      ASSERT_TRUE(StartRealBox(boxes.back().get(), address)) << address;
    }
    ASSERT_EQ(engine_->startProjection(DesktopTo(addresses, 1)), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept"));
    // The sender sends pictures as the screen changes; this one is still, so a few at most.
    for (auto& box : boxes) {
      const int stats = WaitStat(box.get(), "pictures", 1, 20000);
      ASSERT_GE(stats, 0) << box->address();
      // video_mode 1: the 1280 x 720 profile; the box's version takes the cursor channel.
      EXPECT_EQ(JsonNumber(box->line(stats), "width"), 1280);
      EXPECT_EQ(JsonNumber(box->line(stats), "height"), 720);
      EXPECT_GE(box->WaitEvent("cursor_image", 10000), 0) << box->address();
      EXPECT_EQ(EventLines(*box, "projection_start").size(), 1u);
    }
    EXPECT_EQ(cb_.events(), std::vector<std::string>{"accept"});
    // Both boxes show the one stream: the same SSRC.
    if (boxes.size() == 2) {
      const int a = WaitStat(boxes[0].get(), "pictures", 1, 1000);
      const int b = WaitStat(boxes[1].get(), "pictures", 1, 1000);
      EXPECT_EQ(JsonField(boxes[0]->line(a), "ssrc"), JsonField(boxes[1]->line(b), "ssrc"));
    }
    ASSERT_EQ(engine_->stopProjection(), 0);
    for (auto& box : boxes) {
      const int end = box->WaitEvent("projection_end", 5000);
      ASSERT_GE(end, 0);
      EXPECT_EQ(JsonField(box->line(end), "reason"), "stop received");
    }
  }
}

TEST_F(SessionBoxTest, AnswersThatEndTheStart) {
  Start(20);
  struct Case {
    std::vector<std::vector<std::string>> boxes;  // the options of each box
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      // The first box accepts, the second rejects: the whole projection is rejected, no stream.
      {{{}, {"--policy", "reject", "--reject-reason", "4"}}, {"reject 4"}},
      {{{"--policy", "busy"}}, {"busy"}},
      // A box that never answers: given up after 45 ticks.
      {{{"--policy", "silent"}}, {"stop"}},
  };
  const std::vector<std::string> addresses = {Loopback(94), Loopback(95)};
  for (const Case& c : cases) {
    cb_.Clear();
    log_.Clear();
    std::vector<std::unique_ptr<BoxProcess>> boxes;
    std::vector<std::string> used;
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      boxes.push_back(std::make_unique<BoxProcess>());
      ASSERT_TRUE(StartRealBox(boxes.back().get(), addresses[i], c.boxes[i]));
      used.push_back(addresses[i]);
    }
    cb_.Mark();
    ASSERT_EQ(engine_->startProjection(DesktopTo(used, 1)), 0);
    ASSERT_TRUE(cb_.WaitForEvent(c.events[0], 10000)) << c.events[0];
    EXPECT_EQ(cb_.events(), c.events);
    if (c.events[0] == "stop") {
      EXPECT_GE(cb_.MsSinceMark("stop"), 44 * 20);
    }
    EXPECT_FALSE(log_.Has("DesktopCaptureProxy::startDesktopCapture"));
    ASSERT_EQ(engine_->cancelProjection(), 0);
  }
}

TEST_F(SessionBoxTest, BoxEndsTheAcceptedProjection) {
  Start(2000);
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool kill;
    std::string box_event;  // the box's own line of how it ended it
  };
  const std::vector<Case> cases = {
      {"stop after acceptance", {"--stop-after", "0.3"}, false, "stop_sent"},
      {"connection dropped", {}, true, ""},
      {"rejection after acceptance", {"--reject-after", "0.3"}, false, "late_answer"},
      {"busy after acceptance", {"--busy-after", "0.3"}, false, "late_answer"},
  };
  for (const Case& c : cases) {
    cb_.Clear();
    BoxProcess box;
    ASSERT_TRUE(StartRealBox(&box, Loopback(96), c.options));
    ASSERT_EQ(engine_->startProjection(DocumentTo({Loopback(96)})), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept")) << c.name;
    if (c.kill) box.Signal(SIGKILL);
    ASSERT_TRUE(cb_.WaitForEvent("stop", 10000)) << c.name;
    EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "stop"})) << c.name;
    if (!c.box_event.empty()) {
      // The box prints its line after the send, so it may come after the PC saw the stop.
      EXPECT_GE(box.WaitEvent(c.box_event, 5000), 0) << c.name;
      EXPECT_EQ(EventLines(box, c.box_event).size(), 1u);
    }
    ASSERT_EQ(engine_->stopProjection(), 0);
    // The box ended it: no stop request goes back to it.
    EXPECT_TRUE(EventLines(box, "stop_received").empty()) << c.name;
  }
}

TEST_F(SessionBoxTest, HeartbeatsFromOneOfTwoBoxesHoldTheProjection) {
  // 45 ticks of 50 ms: the box's heartbeat every 2 s holds the projection, silence ends it.
  Start(50);
  BoxProcess a, b;
  ASSERT_TRUE(StartRealBox(&a, Loopback(97), {"--heartbeat-stop-after", "6"}));
  ASSERT_TRUE(StartRealBox(&b, Loopback(98), {"--no-heartbeat"}));
  ASSERT_EQ(engine_->startProjection(DocumentTo({Loopback(97), Loopback(98)})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  cb_.Mark();
  ASSERT_GE(a.WaitEvent("heartbeats_stopped", 15000), 0);
  EXPECT_EQ(cb_.Count("stop"), 0);  // over twice the loss time on box a's heartbeats alone
  ASSERT_TRUE(cb_.WaitForEvent("stop", 10000));
  EXPECT_GE(cb_.MsSinceMark("stop"), 6000);
  // The PC kept sending its own heartbeats to both.
  EXPECT_GE(EventLines(b, "heartbeat_in").size(), 50u);
  EXPECT_TRUE(log_.Has("lost server heart beat, stop projection"));
}

TEST_F(SessionBoxTest, PagingConfirmedByBothBoxesIsReportedOnce) {
  Start(2000);
  BoxProcess a, b;
  ASSERT_TRUE(StartRealBox(&a, Loopback(99)));
  ASSERT_TRUE(StartRealBox(&b, Loopback(100)));
  ASSERT_EQ(engine_->startProjection(DocumentTo({Loopback(99), Loopback(100)})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  ASSERT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), 0);
  ASSERT_TRUE(cb_.WaitForEvent("command 1"));
  const int seen_a = a.WaitEvent("command", 5000);
  const int seen_b = b.WaitEvent("command", 5000);
  ASSERT_GE(seen_a, 0);
  ASSERT_GE(seen_b, 0);
  EXPECT_EQ(JsonField(a.line(seen_a), "id"), JsonField(b.line(seen_b), "id"));
  EXPECT_EQ(JsonField(a.line(seen_a), "command"), "next");
  ASSERT_TRUE(WaitFor([&] { return log_.Has("have proceed"); }));
  EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "command 1"}));
  ASSERT_EQ(engine_->stopProjection(), 0);
}

}  // namespace
