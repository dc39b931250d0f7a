// The projection engine against in-test boxes on loopback, with a short clock: the handshake with
// one and two boxes, the answers that end a start, heartbeat loss, the box ending an accepted
// projection, heartbeats that hold it, paging, and the starts that are refused. Desktop-mode cases
// here never reach the stream (there is no display); the stream has its own tests.
#include "session/ds/p2p_ds_client_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/session/ds/fake_box.h"
#include "tests/session/ds/log_capture.h"
#include "tests/session/ds/session_fixture.h"

namespace {

using session_test::DesktopTo;
using session_test::DocumentTo;
using session_test::FakeBox;
using session_test::LogCapture;
using session_test::RecordingCallback;
using session_test::WaitFor;

constexpr int kTickMs = 20;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_test::UseTempLogDir();
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(engine_->terminate(), 0);
    }
  }

  void Start(int tick_ms = kTickMs) {
    engine_ = std::make_unique<P2PDsClientSession>(&cb_, session_test::TestOptions(tick_ms));
    ASSERT_EQ(engine_->init(), 0);
  }

  static mmp::StartProjectionResponse Response(const std::string& ip, mmp::ErrorCode code,
                                               int reason = 0) {
    mmp::StartProjectionResponse r;
    r.set_self_ip(ip);
    r.set_code(code);
    if (reason != 0) r.set_reject_reason(reason);
    return r;
  }

  RecordingCallback cb_;
  LogCapture log_;
  std::unique_ptr<P2PDsClientSession> engine_;
};

TEST_F(SessionTest, DocumentProjectionToTwoBoxesWithPagingAndStop) {
  Start();
  FakeBox a("127.0.0.41"), b("127.0.0.42");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);  // nothing accepted

  ASSERT_EQ(engine_->startProjection(DocumentTo({a.address(), b.address()})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  for (FakeBox* box : {&a, &b}) {
    auto request = box->Last<mmp::StartProjectionRequestInNoStreamMode>(
        mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM);
    EXPECT_EQ(request.self_app_version(), "mmpcds_version=1.0.1.20150827");
    EXPECT_EQ(request.file_suffix(), "pptx");
    EXPECT_EQ(box->count(mmp::DS_START_PROJECTION_REQUEST), 0u);
  }
  EXPECT_EQ(a.Last<mmp::StartProjectionRequestInNoStreamMode>(
                 mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM).file_url(),
            "https://view.example/doc?viewToken=token0");
  EXPECT_EQ(b.Last<mmp::StartProjectionRequestInNoStreamMode>(
                 mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM).file_url(),
            "https://view.example/doc?viewToken=token1");

  // Heartbeats go to every box at every tick once accepted.
  ASSERT_TRUE(a.WaitForCount(mmp::DS_HEART_BEAT, 3));
  ASSERT_TRUE(b.WaitForCount(mmp::DS_HEART_BEAT, 3));

  // One command, one id for both boxes, reported once although both confirm it.
  ASSERT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), 0);
  ASSERT_TRUE(WaitFor([&] { return log_.Has("have proceed"); }));
  auto next_a = a.Last<mmp::NoStreamProjectionCommandRequest>(
      mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST);
  auto next_b = b.Last<mmp::NoStreamProjectionCommandRequest>(
      mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST);
  EXPECT_EQ(next_a.command_id(), next_b.command_id());
  EXPECT_EQ(next_a.projection_command(), mmp::NoStreamProjectionCommand_Next);
  EXPECT_EQ(cb_.Count("command 1"), 1);

  ASSERT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Pre), 0);
  ASSERT_TRUE(cb_.WaitForEvent("command 0"));
  EXPECT_EQ(a.Last<mmp::NoStreamProjectionCommandRequest>(
                 mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST).command_id(),
            next_a.command_id() + 1);

  log_.Clear();
  ASSERT_EQ(engine_->sendProjectionCommand(static_cast<ProjectionCommand>(5)), 0);
  EXPECT_EQ(log_.Count("unknown ProjectionCommand"), 2);
  EXPECT_EQ(a.count(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST), 2u);

  for (const std::string& thread : cb_.threads()) EXPECT_EQ(thread, "P2PDsClientSess");

  // The stop tells both boxes, closes both connections, and is not reported back.
  ASSERT_EQ(engine_->stopProjection(), 0);
  ASSERT_TRUE(a.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
  ASSERT_TRUE(b.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
  ASSERT_TRUE(WaitFor([&] { return a.peer_closed(0) && b.peer_closed(0); }));
  EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "command 1", "command 0"}));
  EXPECT_FALSE(log_.Has("DesktopCaptureProxy::stopDesktopCapture"));  // no stream in this mode
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);
}

TEST_F(SessionTest, FirstBoxAcceptsThenSecondRejects) {
  Start();
  FakeBox a("127.0.0.43"), b("127.0.0.44");
  b.set_answer(FakeBox::Answer::kSilent);
  ASSERT_EQ(engine_->startProjection(DesktopTo({a.address(), b.address()})), 0);
  ASSERT_TRUE(WaitFor([&] { return log_.Has("wait other aceept num: 1"); }));
  ASSERT_TRUE(b.WaitForCount(mmp::DS_START_PROJECTION_REQUEST, 1));
  b.SendFrame(session_test::EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE,
                                        Response(b.address(), mmp::PEER_REJECT_CALL, 9)));
  ASSERT_TRUE(cb_.WaitForEvent("reject 9"));
  EXPECT_EQ(cb_.events(), std::vector<std::string>{"reject 9"});
  EXPECT_FALSE(log_.Has("DesktopCaptureProxy::startDesktopCapture"));

  // The connections stay until the interface cancels; cancelling tells no box.
  EXPECT_FALSE(a.peer_closed(0) || b.peer_closed(0));
  ASSERT_EQ(engine_->cancelProjection(), 0);
  ASSERT_TRUE(WaitFor([&] { return a.peer_closed(0) && b.peer_closed(0); }));
  EXPECT_EQ(a.count(mmp::DS_STOP_PROJECTION_REQUEST) + b.count(mmp::DS_STOP_PROJECTION_REQUEST),
            0u);
}

TEST_F(SessionTest, AcceptanceAfterTheProjectionWasResetStartsNothing) {
  Start();
  FakeBox a("127.0.0.54"), b("127.0.0.55");
  a.set_answer(FakeBox::Answer::kSilent);
  b.set_answer(FakeBox::Answer::kReject);
  ASSERT_EQ(engine_->startProjection(DesktopTo({a.address(), b.address()})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("reject 0"));
  // The first box's late acceptance meets no projection.
  a.SendFrame(session_test::EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE,
                                        Response(a.address(), mmp::OK)));
  ASSERT_TRUE(WaitFor(
      [&] { return log_.Has("no projection, ignore the accept response, server_ip=127.0.0.54"); }));
  EXPECT_EQ(cb_.events(), std::vector<std::string>{"reject 0"});
  EXPECT_FALSE(log_.Has("DesktopCaptureProxy::startDesktopCapture"));
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);
  ASSERT_EQ(engine_->cancelProjection(), 0);
}

TEST_F(SessionTest, AnswersThatEndAStart) {
  Start();
  FakeBox box("127.0.0.45");
  struct Case {
    FakeBox::Answer answer;
    int reason;
    std::string event;
    std::string line;
  };
  const std::vector<Case> cases = {
      {FakeBox::Answer::kReject, 3, "reject 3", "onRejectProjection , server_ip=127.0.0.45"},
      {FakeBox::Answer::kReject, 0, "reject 0", "onRejectProjection , server_ip=127.0.0.45"},
      {FakeBox::Answer::kBusy, 0, "busy", "onPeerBusy, server_ip=127.0.0.45"},
      // An answer with another code is ignored: the clock ends the start.
      {FakeBox::Answer::kInvalidState, 0, "stop", "lost server heart beat, stop projection"},
  };
  for (const Case& c : cases) {
    cb_.Clear();
    log_.Clear();
    box.set_answer(c.answer, c.reason);
    ASSERT_EQ(engine_->startProjection(DesktopTo({box.address()})), 0);
    ASSERT_TRUE(cb_.WaitForEvent(c.event)) << c.event;
    EXPECT_EQ(cb_.events(), std::vector<std::string>{c.event});
    EXPECT_TRUE(log_.Has(c.line)) << c.line;
    ASSERT_EQ(engine_->cancelProjection(), 0);
  }
}

TEST_F(SessionTest, StartWithoutAnswerEndsAfter45Ticks) {
  Start();
  FakeBox silent("127.0.0.46");
  silent.set_answer(FakeBox::Answer::kSilent);
  struct Case {
    P2PDsClientSettings settings;
    std::string line;
  };
  P2PDsClientSettings bad_code = DesktopTo({"x"});
  bad_code.use_ip_address = false;
  SetFieldText(bad_code.verf_codes[0], "ZZ");  // not five symbols: no address
  const std::vector<Case> cases = {
      {DesktopTo({silent.address()}), "send start projection request to ds server 127.0.0.46"},
      {bad_code, "remote_server_ip is null, index: 0 "},
      // Nothing listens there: the refused connection is not an answer.
      {DesktopTo({"127.0.0.47"}), "not onAcceptProjection by server ignore onStopProjection"},
  };
  for (const Case& c : cases) {
    cb_.Clear();
    log_.Clear();
    cb_.Mark();
    ASSERT_EQ(engine_->startProjection(c.settings), 0);
    ASSERT_TRUE(cb_.WaitForEvent("stop", 10000)) << c.line;
    EXPECT_GE(cb_.MsSinceMark("stop"), 44 * kTickMs) << c.line;
    EXPECT_EQ(cb_.events(), std::vector<std::string>{"stop"});
    EXPECT_TRUE(log_.Has(c.line)) << c.line;
    EXPECT_TRUE(log_.Has("lost server heart beat, stop projection"));
    ASSERT_EQ(engine_->stopProjection(), 0);
    EXPECT_FALSE(log_.Has("send sendStopProjectionRequest"));  // the loss already reset it
  }
}

TEST_F(SessionTest, BoxEndsAnAcceptedProjection) {
  Start();
  FakeBox box("127.0.0.48");
  struct Case {
    std::string name;
    std::function<void()> end;
  };
  const std::vector<Case> cases = {
      {"stop request", [&] { box.SendStop(); }},
      {"closed connection", [&] { box.CloseLast(); }},
  };
  for (const Case& c : cases) {
    cb_.Clear();
    log_.Clear();
    const size_t stops_before = box.count(mmp::DS_STOP_PROJECTION_REQUEST);
    ASSERT_EQ(engine_->startProjection(DocumentTo({box.address()})), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept")) << c.name;
    c.end();
    ASSERT_TRUE(cb_.WaitForEvent("stop")) << c.name;
    EXPECT_TRUE(log_.Has("onStopProjection, server_ip=127.0.0.48")) << c.name;
    // The interface answers with its stop: no request goes back, the connection closes.
    ASSERT_EQ(engine_->stopProjection(), 0);
    const size_t last = box.connection_count() - 1;
    ASSERT_TRUE(WaitFor([&] { return box.ended(last); })) << c.name;
    EXPECT_EQ(box.count(mmp::DS_STOP_PROJECTION_REQUEST), stops_before) << c.name;
    EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "stop"})) << c.name;
  }
}

TEST_F(SessionTest, StopFromTheBoxBeforeAcceptanceIsIgnored) {
  Start();
  FakeBox box("127.0.0.52");
  box.set_answer(FakeBox::Answer::kSilent);
  ASSERT_EQ(engine_->startProjection(DesktopTo({box.address()})), 0);
  ASSERT_TRUE(box.WaitForCount(mmp::DS_START_PROJECTION_REQUEST, 1));
  box.SendStop();
  box.CloseLast();
  ASSERT_TRUE(WaitFor(
      [&] { return log_.Count("not onAcceptProjection by server ignore onStopProjection") == 2; }));
  EXPECT_TRUE(cb_.events().empty());
  ASSERT_EQ(engine_->cancelProjection(), 0);
}

TEST_F(SessionTest, HeartbeatsFromOneOfTwoBoxesHoldTheProjection) {
  Start(10);
  FakeBox a("127.0.0.49"), b("127.0.0.50");
  a.set_echo_heartbeats(true);
  ASSERT_EQ(engine_->startProjection(DocumentTo({a.address(), b.address()})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  // Over twice the loss time, only box a answers.
  ASSERT_TRUE(a.WaitForCount(mmp::DS_HEART_BEAT, 100, 20000));
  EXPECT_EQ(cb_.Count("stop"), 0);
  EXPECT_GE(b.count(mmp::DS_HEART_BEAT) + 1, a.count(mmp::DS_HEART_BEAT));
  // Once it falls silent too, the projection ends.
  a.set_echo_heartbeats(false);
  ASSERT_TRUE(cb_.WaitForEvent("stop"));
  EXPECT_TRUE(log_.Has("lost server heart beat, stop projection"));
}

TEST_F(SessionTest, RefusedAndEmptyStartsConnectNothing) {
  Start();
  FakeBox box("127.0.0.51");
  for (int link_num : {3, -1}) {
    log_.Clear();
    P2PDsClientSettings s = DesktopTo({box.address()});
    s.link_num = link_num;
    EXPECT_EQ(engine_->startProjection(s), -1) << link_num;
    EXPECT_TRUE(log_.Has("link_num > 2")) << link_num;
  }
  // Default settings carry no box: accepted, and nothing follows.
  EXPECT_EQ(engine_->startProjection(P2PDsClientSettings()), 0);
  // The stop runs on the network thread after everything queued before it.
  ASSERT_EQ(engine_->stopProjection(), 0);
  EXPECT_FALSE(log_.Has("connect ds server"));
  EXPECT_FALSE(log_.Has("send sendStopProjectionRequest"));
  EXPECT_EQ(box.connection_count(), 0u);
  EXPECT_TRUE(cb_.events().empty());
}

// A callback that ends the projection from the network thread: the stop works there (the closed
// connection goes once the dispatch is over), terminate is refused instead of joining itself.
class StoppingCallback : public RecordingCallback {
 public:
  void onStopProjectionRequest() override {
    RecordingCallback::onStopProjectionRequest();
    stop_result = engine->stopProjection();
    terminate_result = engine->terminate();
  }
  P2PDsClientSession* engine = nullptr;
  std::atomic<int> stop_result{1};
  std::atomic<int> terminate_result{1};
};

TEST_F(SessionTest, CallbackThatStopsOnTheNetworkThread) {
  StoppingCallback callback;
  P2PDsClientSession engine(&callback, session_test::TestOptions(kTickMs));
  callback.engine = &engine;
  ASSERT_EQ(engine.init(), 0);
  FakeBox box("127.0.0.56");
  ASSERT_EQ(engine.startProjection(DocumentTo({box.address()})), 0);
  ASSERT_TRUE(callback.WaitForEvent("accept"));
  box.CloseLast();  // the closed notice comes from inside the connection's own signal
  ASSERT_TRUE(callback.WaitForEvent("stop"));
  ASSERT_TRUE(WaitFor([&] { return callback.terminate_result != 1; }));
  EXPECT_EQ(callback.stop_result, 0);
  EXPECT_EQ(callback.terminate_result, -1);
  EXPECT_TRUE(log_.Has("terminate refused on the network thread"));
  EXPECT_EQ(engine.terminate(), 0);
}

TEST_F(SessionTest, TerminateTwiceAndOperationsAfterIt) {
  Start();
  EXPECT_NE(engine_->network_thread(), nullptr);
  EXPECT_EQ(engine_->terminate(), 0);
  EXPECT_EQ(engine_->network_thread(), nullptr);
  EXPECT_EQ(engine_->terminate(), 0);
  EXPECT_EQ(engine_->startProjection(DesktopTo({"127.0.0.53"})), -1);
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);
  EXPECT_EQ(engine_->stopProjection(), 0);
  engine_.reset();
}

}  // namespace
