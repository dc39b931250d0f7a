// The projection engine against in-test boxes on loopback, with a short clock: the handshake with
// one and two boxes, the answers that end a start, heartbeat loss, the box ending an accepted
// projection, heartbeats that hold it, paging, and the starts that are refused. Desktop-mode cases
// here never reach the stream (there is no display); the stream has its own tests.
#include "session/ds/p2p_ds_client_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <string>

#include "session/ds/network_call.h"
#include "tests/session/ds/fake_box.h"
#include "tests/session/ds/log_capture.h"
#include "tests/session/ds/session_fixture.h"

namespace {

using session_test::DesktopTo;
using session_test::Loopback;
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
  FakeBox a(Loopback(41)), b(Loopback(42));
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
  // The first confirmation may come from the other box.
  ASSERT_TRUE(a.WaitForCount(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, 2));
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
  EXPECT_FALSE(log_.Has("DesktopCaptureProxy::stopVideoCapture"));  // no stream in this mode
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);
}

TEST_F(SessionTest, StopClosesInOrderEvenWithUnreadInput) {
  Start();
  FakeBox box(Loopback(57));
  box.set_echo_heartbeats(true);
  ASSERT_EQ(engine_->startProjection(DocumentTo({box.address()})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  // Hold the network thread, so that what the box sends now stays unread, and let it go once the
  // stop waits in its queue: the stop then runs before the socket is looked at.
  Thread* network = engine_->network_thread();
  std::atomic<bool> holding{false}, stopping{false};
  runtime_test::FunctionSink sink;
  ASSERT_TRUE(network->Post(&sink, 0, new runtime_test::FunctionPayload([&] {
    holding = true;
    while (!(stopping && network->DelayUntilNext() == 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  })));
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  box.SendHeartBeat();
  std::thread stop([&] {
    stopping = true;
    engine_->stopProjection();
  });
  stop.join();
  ASSERT_TRUE(box.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
  ASSERT_TRUE(WaitFor([&] { return box.ended(0); }));
  // A reset could have cost the box the stop request.
  EXPECT_FALSE(box.was_reset(0));
}

TEST_F(SessionTest, FirstBoxAcceptsThenSecondRejects) {
  Start();
  FakeBox a(Loopback(43)), b(Loopback(44));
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
  FakeBox a(Loopback(54)), b(Loopback(55));
  a.set_answer(FakeBox::Answer::kSilent);
  b.set_answer(FakeBox::Answer::kReject);
  ASSERT_EQ(engine_->startProjection(DesktopTo({a.address(), b.address()})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("reject 0"));
  ASSERT_TRUE(a.WaitForCount(mmp::DS_START_PROJECTION_REQUEST, 1));
  // The first box's late acceptance meets no projection.
  a.SendFrame(session_test::EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE,
                                        Response(a.address(), mmp::OK)));
  ASSERT_TRUE(WaitFor(
      [&] { return log_.Has(std::string("no projection, ignore the accept response, server_ip=") + Loopback(54)); }));
  EXPECT_EQ(cb_.events(), std::vector<std::string>{"reject 0"});
  EXPECT_FALSE(log_.Has("DesktopCaptureProxy::startDesktopCapture"));
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);
  ASSERT_EQ(engine_->cancelProjection(), 0);
}

TEST_F(SessionTest, AnswersThatEndAStart) {
  Start();
  FakeBox box(Loopback(45));
  struct Case {
    FakeBox::Answer answer;
    int reason;
    std::string event;
    std::string line;
  };
  const std::vector<Case> cases = {
      {FakeBox::Answer::kReject, 3, "reject 3", std::string("onRejectProjection , server_ip=") + Loopback(45)},
      {FakeBox::Answer::kReject, 0, "reject 0", std::string("onRejectProjection , server_ip=") + Loopback(45)},
      {FakeBox::Answer::kBusy, 0, "busy", std::string("onPeerBusy, server_ip=") + Loopback(45)},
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
  FakeBox silent(Loopback(46));
  silent.set_answer(FakeBox::Answer::kSilent);
  struct Case {
    P2PDsClientSettings settings;
    std::string line;
  };
  P2PDsClientSettings bad_code = DesktopTo({"x"});
  bad_code.use_ip_address = false;
  SetFieldText(bad_code.verf_codes[0], "ZZ");  // not five symbols: no address
  const std::vector<Case> cases = {
      {DesktopTo({silent.address()}), std::string("send start projection request to ds server ") + Loopback(46)},
      {bad_code, "remote_server_ip is null, index: 0 "},
      // Nothing listens there: the refused connection is not an answer.
      {DesktopTo({Loopback(47)}), "not onAcceptProjection by server ignore onStopProjection"},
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
  FakeBox box(Loopback(48));
  const auto answer = [&](mmp::ErrorCode code) {
    box.SendFrame(session_test::EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE,
                                            Response(box.address(), code, 6)));
  };
  struct Case {
    std::string name;
    std::function<void()> end;
    std::string line;
  };
  const std::string ip = Loopback(48);
  const std::vector<Case> cases = {
      {"stop request", [&] { box.SendStop(); }, "onStopProjection, server_ip=" + ip},
      {"closed connection", [&] { box.CloseLast(); }, "onStopProjection, server_ip=" + ip},
      // A box that answers the start again once it has accepted ends the projection as its
      // stop would: the caller must not take it for a refused start and leave the rest running.
      {"rejection after acceptance", [&] { answer(mmp::PEER_REJECT_CALL); },
       "onRejectProjection , server_ip=" + ip},
      {"busy after acceptance", [&] { answer(mmp::PEER_BUSY); }, "onPeerBusy, server_ip=" + ip},
  };
  for (const Case& c : cases) {
    cb_.Clear();
    log_.Clear();
    const size_t stops_before = box.count(mmp::DS_STOP_PROJECTION_REQUEST);
    ASSERT_EQ(engine_->startProjection(DocumentTo({box.address()})), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept")) << c.name;
    c.end();
    ASSERT_TRUE(cb_.WaitForEvent("stop")) << c.name;
    EXPECT_TRUE(log_.Has(c.line)) << c.name;
    // Paging is over with it.
    EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1) << c.name;
    // The interface answers with its stop: no request goes back, the connection closes.
    ASSERT_EQ(engine_->stopProjection(), 0);
    const size_t last = box.connection_count() - 1;
    ASSERT_TRUE(WaitFor([&] { return box.ended(last); })) << c.name;
    EXPECT_EQ(box.count(mmp::DS_STOP_PROJECTION_REQUEST), stops_before) << c.name;
    EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "stop"})) << c.name;
  }
}

TEST_F(SessionTest, ConfirmationsCountOnlyForCommandsThisPcSent) {
  Start();
  FakeBox box(Loopback(59));
  box.set_answer(FakeBox::Answer::kSilent);
  box.set_echo_heartbeats(true);  // holds the projection however long the flood takes
  const auto confirm = [&](const std::vector<int>& ids) {
    std::string frames;
    for (int id : ids) {
      mmp::NoStreamProjectionCommandResponse response;
      response.set_self_ip(box.address());
      response.set_command_id(id);
      response.set_projection_command(mmp::NoStreamProjectionCommand_Next);
      frames += session_test::EncodeFrame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, response);
    }
    box.SendFrame(frames);
  };
  const auto handled = [&](int id) {
    return WaitFor([&] { return log_.Has("command_id=" + std::to_string(id) + ","); });
  };

  // Before the acceptance nothing is paged.
  ASSERT_EQ(engine_->startProjection(DocumentTo({box.address()})), 0);
  ASSERT_TRUE(box.WaitForCount(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, 1));
  confirm({1});
  ASSERT_TRUE(WaitFor([&] { return log_.Has("no document projection, ignore command id=1"); }));
  box.SendFrame(session_test::EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE,
                                          Response(box.address(), mmp::OK)));
  ASSERT_TRUE(cb_.WaitForEvent("accept"));

  // Ids this PC never sent, and a flood of fresh ones, page nothing.
  std::vector<int> flood = {1, 0, -1, 999};
  for (int id = 1000; id < 3000; ++id) flood.push_back(id);
  confirm(flood);
  ASSERT_TRUE(handled(2999));
  EXPECT_EQ(log_.Count("was not sent, ignore it"), static_cast<int>(flood.size()));

  // A command sent is confirmed once; the box's repeat of it is not reported again.
  ASSERT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), 0);
  ASSERT_TRUE(cb_.WaitForEvent("command 1"));
  const int sent = box.Last<mmp::NoStreamProjectionCommandRequest>(
                          mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST).command_id();
  confirm({sent});
  ASSERT_TRUE(WaitFor([&] { return log_.Has("have proceed"); }));
  EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "command 1"}));
  ASSERT_EQ(engine_->stopProjection(), 0);
}

TEST_F(SessionTest, InterfaceCallsReturnWhileTheNetworkThreadIsHeld) {
  // The product's wait: a box's broken connection can hold the network thread for many seconds.
  P2PDsClientSession::Options options = session_test::TestOptions(kTickMs);
  options.interface_wait_ms = P2PDsClientSession::Options().interface_wait_ms;
  engine_ = std::make_unique<P2PDsClientSession>(&cb_, options);
  ASSERT_EQ(engine_->init(), 0);
  FakeBox box(Loopback(60));
  box.set_echo_heartbeats(true);
  ASSERT_EQ(engine_->startProjection(DocumentTo({box.address()})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  NetworkCall hold(engine_->network_thread());
  hold.Post(
      [&held, released] {
        held = true;
        released.wait();
      },
      0);
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));

  std::atomic<bool> returned{false};
  int command_result = -2;
  std::thread window([&] {
    command_result = engine_->sendProjectionCommand(ProjectionCommand_Next);
    engine_->stopProjection();
    returned = true;
  });
  const bool in_time = WaitFor([&] { return returned.load(); });
  EXPECT_TRUE(in_time) << "the calls waited for the held network thread";
  EXPECT_EQ(box.count(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST), 0u);
  release.set_value();
  window.join();
  EXPECT_EQ(command_result, 0);
  // Once free, the thread does the work in order: the command, then the stop.
  ASSERT_TRUE(box.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
  const std::vector<FakeBox::Received> all = box.received();
  std::vector<uint32_t> types;
  for (const FakeBox::Received& r : all) {
    if (r.type != mmp::DS_HEART_BEAT) types.push_back(r.type);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM,
                                          mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST,
                                          mmp::DS_STOP_PROJECTION_REQUEST}));
  ASSERT_TRUE(WaitFor([&] { return box.ended(0); }));
}

const char kForged[] = "\n[forged line";

// The log lines, each cut at its line feeds, that begin like the forged one.
std::vector<std::string> ForgedLines(const std::vector<std::string>& lines) {
  std::vector<std::string> forged;
  for (const std::string& line : lines) {
    for (size_t start = 0; start < line.size();) {
      size_t end = line.find('\n', start);
      if (end == std::string::npos) end = line.size();
      const std::string piece = line.substr(start, end - start);
      if (piece.rfind("[forged line", 0) == 0) forged.push_back(piece);
      start = end + 1;
    }
  }
  return forged;
}

TEST_F(SessionTest, TextsFromABoxForgeNoLogLine) {
  Start();
  LogCapture& log = log_;
  RecordingCallback& cb = cb_;
  P2PDsClientSession* engine = engine_.get();
  FakeBox box(Loopback(62));
  ASSERT_TRUE(box.ok());
  box.set_answer(FakeBox::Answer::kSilent);
  const struct {
    mmp::ErrorCode code;
    const char* event;
  } cases[] = {{mmp::OK, "accept"}, {mmp::PEER_REJECT_CALL, "reject 0"}, {mmp::PEER_BUSY, "busy"}};
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    cb.Clear();
    ASSERT_EQ(engine->startProjection(DocumentTo({box.address()})), 0);
    ASSERT_TRUE(box.WaitForCount(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, ++requests));
    mmp::ProjectionHeartBeat beat;
    beat.set_self_ip(box.address() + kForged);
    const int beats = log.Count("receive ds heart beat");
    box.SendFrame(session_test::EncodeFrame(mmp::DS_HEART_BEAT, beat));
    ASSERT_TRUE(session_test::WaitFor([&] { return log.Count("receive ds heart beat") > beats; }));
    mmp::StartProjectionResponse response;
    response.set_self_ip(box.address() + kForged);
    response.set_self_app_version(std::string("1.0.9") + kForged);
    response.set_code(c.code);
    box.SendFrame(session_test::EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE, response));
    ASSERT_TRUE(cb.WaitForEvent(c.event));
    ASSERT_EQ(engine->stopProjection(), 0);
  }
  EXPECT_EQ(ForgedLines(log.lines()), std::vector<std::string>());
}

TEST_F(SessionTest, StopFromTheBoxBeforeAcceptanceIsIgnored) {
  Start();
  FakeBox box(Loopback(52));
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
  FakeBox a(Loopback(49)), b(Loopback(50));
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
  FakeBox box(Loopback(51));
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

// Text fields that fill their whole array (no NUL) are read to their end and no further. The
// settings lie in a heap block of exactly their size, so AddressSanitizer sees a read past the
// last field; each field's neighbour holds other letters, which must not show up.
TEST_F(SessionTest, FullTextFieldsAreReadToTheirEndAndNoFurther) {
  Start();
  FakeBox box(Loopback(58));
  ASSERT_TRUE(box.ok());
  auto document = std::make_unique<P2PDsClientSettings>(DocumentTo({box.address()}));
  memset(document->file_urls[0], 'u', sizeof(document->file_urls[0]));
  memset(document->file_urls[1], 'v', sizeof(document->file_urls[1]));
  memset(document->file_suffix, 's', sizeof(document->file_suffix));
  ASSERT_EQ(engine_->startProjection(*document), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  auto request = box.Last<mmp::StartProjectionRequestInNoStreamMode>(
      mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM);
  EXPECT_EQ(request.file_url(), std::string(P2PDsClientSettings::kFileUrlSize, 'u'));
  EXPECT_EQ(request.file_suffix(), std::string(P2PDsClientSettings::kFileSuffixSize, 's'));
  ASSERT_EQ(engine_->stopProjection(), 0);

  // A link code field of 20 characters (a valid code at its start), the second box's behind it:
  // the whole 20 are the code, which is no code; nothing is connected.
  cb_.Clear();
  log_.Clear();
  auto desktop = std::make_unique<P2PDsClientSettings>(DesktopTo({box.address()}));
  desktop->use_ip_address = false;
  memcpy(desktop->verf_codes[0], "DJ1E5DDDDDDDDDDDDDDD", sizeof(desktop->verf_codes[0]));
  memset(desktop->verf_codes[1], 'J', sizeof(desktop->verf_codes[1]));
  const size_t connections = box.connection_count();
  ASSERT_EQ(engine_->startProjection(*desktop), 0);
  ASSERT_TRUE(WaitFor([&] { return log_.Has("remote_server_ip is null, index: 0 "); }));
  ASSERT_EQ(engine_->cancelProjection(), 0);
  EXPECT_EQ(box.connection_count(), connections);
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
  FakeBox box(Loopback(56));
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
  EXPECT_EQ(engine_->startProjection(DesktopTo({Loopback(53)})), -1);
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);
  EXPECT_EQ(engine_->stopProjection(), 0);
  engine_.reset();
}

}  // namespace
