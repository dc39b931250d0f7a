// The box control channel against an in-test box: what each send puts on the wire, how each
// message from the box reaches the engine, the connection notices, and the log lines of each.
#include "session/ds/p2p_ds_client_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mmpgpb/mmp_c2mrs.pb.h"
#include "session/ds/link_code.h"
#include "tests/mmpcommon/runtime_test_util.h"
#include "tests/session/ds/fake_box.h"
#include "tests/session/ds/log_capture.h"

namespace {

using runtime_test::FunctionSink;
using runtime_test::RunOn;
using session_test::EncodeFrame;
using session_test::FakeBox;
using session_test::LogCapture;
using session_test::WaitFor;

// Records the channel's calls on the engine as short texts.
class RecordingSink : public P2PDsChannelSink {
 public:
  // Each engine call becomes one text, "verb ip [details]", which tests compare as whole strings.
  void onDsConnect(const std::string& ip) override { Add("connect " + ip); }
  void onStopProjection(const std::string& ip) override {
    Add("stop " + ip);
    // These hooks run on the network thread inside the channel's notice, so a test can call back
    // into the channel from there.
    if (on_stop) on_stop();
  }
  void onAcceptProjection(const std::string& ip, const std::string& version) override {
    Add("accept " + ip + " " + version);
    if (on_accept) on_accept();
  }
  void onRejectProjection(const std::string& ip, int reason) override {
    Add("reject " + ip + " " + std::to_string(reason));
  }
  void onPeerBusy(const std::string& ip) override { Add("busy " + ip); }
  void onNoStreamProjectionCommandResponse(const std::string& ip, int id, int command) override {
    Add("command " + ip + " " + std::to_string(id) + " " + std::to_string(command));
  }
  void onRecvHeartBeat(const std::string& ip) override { Add("heartbeat " + ip); }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // Waits up to WaitFor's default 5 s for an exact match.
  bool WaitForEvent(const std::string& event) {
    return WaitFor([&] {
      for (const std::string& e : events())
        if (e == event) return true;
      return false;
    });
  }

  std::function<void()> on_stop;    // network thread
  std::function<void()> on_accept;  // network thread

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class ChannelTest : public ::testing::Test {
 protected:
  // The channel is built on the network thread, and every later call reaches it through On, so it
  // is only used there.
  void SetUp() override {
    // The process id in the name keeps parallel runs from sharing a log file.
    log_path_ = testing::TempDir() + "channel_" + std::to_string(getpid()) + ".log";
    ASSERT_TRUE(OpenSdkLog(log_path_.c_str(), 1 << 24, false));
    network_.SetName("P2PDsClientSession", nullptr);
    network_.SetPromptDispatch(true);
    ASSERT_TRUE(network_.Start());
    RunOn(&network_, &fn_, [&] { channel_ = std::make_unique<P2PDsClientChannel>(&sink_); });
    // The address the channel is expected to put in its own messages.
    getLocalIp(&self_ip_);
  }
  void TearDown() override {
    // The channel is destroyed on its thread before that thread stops.
    RunOn(&network_, &fn_, [&] { channel_.reset(); });
    network_.Stop();
    CloseSdkLog();
    unlink(log_path_.c_str());
  }

  // Runs `fn` on the network thread and returns its result.
  int On(const std::function<int()>& fn) {
    int result = 0;
    // RunOn returns after fn has run, so result is set by the time it is read.
    RunOn(&network_, &fn_, [&] { result = fn(); });
    return result;
  }
  // connect answers 0 even when the box refuses (see RefusedConnectEndsInOneStopNotice), so
  // success is judged by the connect notice.
  void Connect(FakeBox* box) {
    ASSERT_TRUE(box->ok());
    ASSERT_EQ(On([&] { return channel_->connect(box->address(), 11222); }), 0);
    ASSERT_TRUE(sink_.WaitForEvent("connect " + box->address()));
  }

  std::string log_path_;
  std::string self_ip_;
  Thread network_;
  FunctionSink fn_;
  RecordingSink sink_;
  std::unique_ptr<P2PDsClientChannel> channel_;
  LogCapture log_;
};

TEST_F(ChannelTest, EachSendPutsItsMessageOnTheWire) {
  FakeBox box("127.0.0.31");
  // A silent box that confirms no commands adds no traffic of its own.
  box.set_answer(FakeBox::Answer::kSilent);
  box.set_confirm_commands(false);
  Connect(&box);
  const std::string url = "https://view.example/p?viewToken=secret-token-123&page=1";

  ASSERT_EQ(On([&] { return channel_->sendStartProjectionRequest("v-1.2", 1); }), 0);
  ASSERT_EQ(On([&] { return channel_->sendStartProjectionRequestInNoStreamMode("v-1.2", url, "pptx"); }), 0);
  ASSERT_EQ(On([&] { return channel_->sendStopProjectionRequest(); }), 0);
  ASSERT_EQ(On([&] { return channel_->sendHeartBeat("192.0.2.7"); }), 0);
  ASSERT_EQ(On([&] { return channel_->sendNoStreamProjectionCommand(9, 0); }), 0);
  ASSERT_EQ(On([&] { return channel_->sendNoStreamProjectionCommand(10, 1); }), 0);
  ASSERT_EQ(On([&] { return channel_->sendStartConferenceRequest("peer7", "", "555"); }), 0);
  ASSERT_EQ(On([&] { return channel_->sendStopConferenceRequest(); }), 0);
  // All messages share one TCP connection in order, so once the last one arrives, the earlier ones
  // have arrived too.
  ASSERT_TRUE(box.WaitForCount(mmp::STOP_CONFERENCE_REQUEST, 1));

  auto start = box.Last<mmp::StartProjectionRequest>(mmp::DS_START_PROJECTION_REQUEST);
  EXPECT_EQ(start.self_ip(), self_ip_);
  EXPECT_EQ(start.self_port(), 11111);
  EXPECT_EQ(start.self_app_version(), "v-1.2");
  EXPECT_TRUE(start.has_peer_render_layout());  // sent even though it is the default
  EXPECT_EQ(start.peer_render_layout(), mmp::Render_Layout_Horizontal);

  auto document = box.Last<mmp::StartProjectionRequestInNoStreamMode>(
      mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM);
  EXPECT_EQ(document.self_ip(), self_ip_);
  // The wire carries the whole URL, token included; only the log line shortens it.
  EXPECT_EQ(document.file_url(), url);  // the box gets the whole address
  EXPECT_EQ(document.file_suffix(), "pptx");

  auto stop = box.Last<mmp::StopProjectionRequest>(mmp::DS_STOP_PROJECTION_REQUEST);
  EXPECT_EQ(stop.self_ip(), self_ip_);
  EXPECT_EQ(stop.reason(), mmp::NORMAL);

  // The heartbeat carries the address it was given, not self_ip_.
  EXPECT_EQ(box.Last<mmp::ProjectionHeartBeat>(mmp::DS_HEART_BEAT).self_ip(), "192.0.2.7");

  auto commands = box.received(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST);
  ASSERT_EQ(commands.size(), 2u);
  const auto& pre = static_cast<const mmp::NoStreamProjectionCommandRequest&>(*commands[0].message);
  const auto& next = static_cast<const mmp::NoStreamProjectionCommandRequest&>(*commands[1].message);
  EXPECT_EQ(pre.command_id(), 9);
  EXPECT_EQ(pre.projection_command(), mmp::NoStreamProjectionCommand_Pre);
  EXPECT_EQ(next.command_id(), 10);
  EXPECT_EQ(next.projection_command(), mmp::NoStreamProjectionCommand_Next);
  // Paging commands carry no file fields.
  EXPECT_FALSE(next.has_file_url());
  EXPECT_FALSE(next.has_file_suffix());

  auto conference = box.Last<mmp::StartConferenceRequest>(mmp::START_CONFERENCE_REQUEST);
  EXPECT_EQ(conference.peer_id(), "peer7");
  EXPECT_TRUE(conference.has_phone_number_1());  // present even when empty
  EXPECT_EQ(conference.phone_number_2(), "555");
  auto stop_conference = box.received(mmp::STOP_CONFERENCE_REQUEST);
  EXPECT_EQ(stop_conference.back().message->ByteSizeLong(), 0u);

  EXPECT_TRUE(log_.Has("send start projection request to ds server 127.0.0.31"));
  std::string document_line = log_.Find("send start projection request int no stream mode");
  // The log line cuts the token value after four characters, keeps the rest of the query, and the
  // line below checks that the full token never appears.
  EXPECT_NE(document_line.find("ds server 127.0.0.31, file_url = "
                               "https://view.example/p?viewToken=secr\xE2\x80\xA6&page=1, "
                               "file_suffix =pptx"),
            std::string::npos)
      << document_line;
  EXPECT_FALSE(log_.Has("secret-token"));
  EXPECT_TRUE(log_.Has("send stop projection request to ds server 127.0.0.31"));
  EXPECT_TRUE(log_.Has("send ds heart beat, server 127.0.0.31"));
  EXPECT_TRUE(log_.Has("sendStartConferenceRequest peer_id=peer7"));
  EXPECT_TRUE(log_.Has("sendStopConferenceRequest"));
}

// Without a connection, every send answers -1 and writes only its own line. The paging command
// writes no line at all.
TEST_F(ChannelTest, SendsWithoutConnectionFailWithOnlyTheirOwnLine) {
  const std::vector<std::pair<std::function<int()>, std::string>> sends = {
      {[&] { return channel_->sendStartProjectionRequest("v", 1); },
       "send start projection request to ds server "},
      {[&] { return channel_->sendStartProjectionRequestInNoStreamMode("v", "u", "s"); },
       "send start projection request int no stream mode"},
      {[&] { return channel_->sendStopProjectionRequest(); },
       "send stop projection request to ds server "},
      {[&] { return channel_->sendHeartBeat("1.2.3.4"); }, "send ds heart beat, server "},
      {[&] { return channel_->sendNoStreamProjectionCommand(1, 1); }, ""},
      {[&] { return channel_->sendStartConferenceRequest("p", "1", "2"); },
       "sendStartConferenceRequest peer_id=p"},
      {[&] { return channel_->sendStopConferenceRequest(); }, "sendStopConferenceRequest"},
  };
  for (const auto& send : sends) {
    // Clearing before each send ties every captured line to that send.
    log_.Clear();
    EXPECT_EQ(On(send.first), -1) << send.second;
    auto lines = log_.lines();
    if (send.second.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u) << send.second;
      EXPECT_NE(lines[0].find(send.second), std::string::npos) << lines[0];
    }
  }
}

TEST_F(ChannelTest, EachMessageFromTheBoxReachesTheEngine) {
  FakeBox box("127.0.0.32");
  Connect(&box);

  // The address inside the message differs from the box's, which shows which one reaches the
  // engine.
  auto response = [](mmp::ErrorCode code, bool with_reason) {
    mmp::StartProjectionResponse r;
    r.set_self_ip("127.0.0.99");
    r.set_code(code);
    r.set_self_app_version("1.0.9.1");
    if (with_reason) r.set_reject_reason(7);
    return EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE, r);
  };
  mmp::StopProjectionRequest stop;
  stop.set_self_ip("10.1.1.1");
  stop.set_reason(mmp::USER_DROP);
  mmp::ProjectionHeartBeat beat;
  beat.set_self_ip("127.0.0.98");
  mmp::NoStreamProjectionCommandResponse confirmed;
  confirmed.set_self_ip("127.0.0.99");
  confirmed.set_command_id(4);
  // Next arrives at the engine as command 1, with the connection's address rather than 127.0.0.99.
  confirmed.set_projection_command(mmp::NoStreamProjectionCommand_Next);
  mmp::ConnectionHeartbeat other;
  other.set_sequence(3);
  // A start response without its code.
  std::string undecodable = EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE, beat);

  struct Case {
    std::string frame;
    std::vector<std::string> events;
    std::string line;  // the log line that marks the frame as handled
  };
  // Answers to a start request and heartbeats report the address inside the message; stop requests
  // and command confirmations report the connection's address. A reject without a reason arrives
  // as 0, and INVALID_STATE raises no event.
  const std::vector<Case> cases = {
      {response(mmp::OK, false), {"accept 127.0.0.99 1.0.9.1"},
       "receive start projection response, server 127.0.0.32"},
      {response(mmp::PEER_BUSY, false), {"busy 127.0.0.99"},
       "receive start projection response, server 127.0.0.32"},
      {response(mmp::PEER_REJECT_CALL, true), {"reject 127.0.0.99 7"},
       "receive start projection response, server 127.0.0.32"},
      {response(mmp::PEER_REJECT_CALL, false), {"reject 127.0.0.99 0"},
       "receive start projection response, server 127.0.0.32"},
      {response(mmp::INVALID_STATE, false), {},
       "unknown response, ignore the start projection request"},
      {EncodeFrame(mmp::DS_STOP_PROJECTION_REQUEST, stop), {"stop 127.0.0.32"},
       "receive stop projection requset ,server 127.0.0.32"},
      {EncodeFrame(mmp::DS_HEART_BEAT, beat), {"heartbeat 127.0.0.98"},
       "receive ds heart beat, server 127.0.0.32"},
      {EncodeFrame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, confirmed),
       {"command 127.0.0.32 4 1"},
       "receive no stream projection command response, server server 127.0.0.32"},
      {EncodeFrame(mmp::CONNECTION_HEARTBEAT, other), {}, "unknown from ps message received"},
      {undecodable, {}, "on_client_read_packet,parse msg failed,error=[error=ME_BODY_CONTENT_FAILED(4)]"},
  };
  for (const Case& c : cases) {
    sink_.Clear();
    log_.Clear();
    box.SendFrame(c.frame);
    // The events are checked only after the line that marks the frame as handled, since the engine
    // hears first (checked below).
    ASSERT_TRUE(WaitFor([&] { return log_.Has(c.line); })) << c.line;
    EXPECT_EQ(sink_.events(), c.events) << c.line;
  }
  // The engine hears of an answer before the line about it is written.
  sink_.Clear();
  log_.Clear();
  box.SendFrame(response(mmp::OK, false));
  ASSERT_TRUE(WaitFor([&] { return log_.Has("receive start projection response"); }));
  auto lines = log_.lines();
  EXPECT_NE(lines.back().find("receive start projection response"), std::string::npos);
  // A frame that did not decode left the connection open.
  EXPECT_EQ(box.connection_count(), 1u);
  EXPECT_FALSE(box.peer_closed(0));
}

TEST_F(ChannelTest, ConnectionNoticesAndDisconnect) {
  FakeBox box("127.0.0.33");
  Connect(&box);
  std::string established = log_.Find("ds server connection established,remote=127.0.0.33:11222 local=");
  EXPECT_FALSE(established.empty());
  EXPECT_TRUE(log_.Has("connect ds server,addr=127.0.0.33,port=11222"));
  EXPECT_TRUE(log_.Has("ds server connect ok server 127.0.0.33"));

  // A box that closes in order: one stop notice with the channel's address.
  box.CloseLast();
  ASSERT_TRUE(sink_.WaitForEvent("stop 127.0.0.33"));
  EXPECT_TRUE(log_.Has("on_client_close"));
  EXPECT_TRUE(log_.Has("ds server disconnect , server 127.0.0.33 code:0"));

  // Connecting a channel that still holds a connection closes that one first.
  sink_.Clear();
  // This reconnect makes connection index 1. The next connect replaces it, so the box sees index 1
  // closed and a third connection.
  ASSERT_EQ(On([&] { return channel_->connect("127.0.0.33", 11222); }), 0);
  ASSERT_TRUE(sink_.WaitForEvent("connect 127.0.0.33"));
  sink_.Clear();
  ASSERT_EQ(On([&] { return channel_->connect("127.0.0.33", 11222); }), 0);
  ASSERT_TRUE(WaitFor([&] { return box.connection_count() == 3 && box.peer_closed(1); }));
  ASSERT_TRUE(sink_.WaitForEvent("connect 127.0.0.33"));
  // Only the new connection's notice arrives; the replaced one raises none.
  EXPECT_EQ(sink_.events().size(), 1u);  // the replaced connection raised no notice

  // disConnect: the box sees the end, the engine hears nothing, the channel forgets the box.
  sink_.Clear();
  ASSERT_EQ(On([&] { return channel_->disConnect(); }), 0);
  ASSERT_TRUE(WaitFor([&] { return box.peer_closed(2); }));
  EXPECT_TRUE(sink_.events().empty());
  // After disConnect, the channel holds no address, and its port is 0.
  EXPECT_TRUE(channel_->server_ip().empty());
  EXPECT_EQ(channel_->port(), 0);
  EXPECT_TRUE(log_.Has("disConnect ds server"));
}

TEST_F(ChannelTest, RefusedConnectEndsInOneStopNotice) {
  // Nothing listens on 127.0.0.34:11222.
  ASSERT_EQ(On([&] { return channel_->connect("127.0.0.34", 11222); }), 0);
  ASSERT_TRUE(sink_.WaitForEvent("stop 127.0.0.34"));
  // Refusal is reported as one stop notice, logged with code 10061.
  EXPECT_TRUE(log_.Has("ds server disconnect , server 127.0.0.34 code:10061"));
  EXPECT_EQ(sink_.events().size(), 1u);
}

TEST_F(ChannelTest, EngineMayDisconnectFromInsideANotice) {
  FakeBox box("127.0.0.35");
  // Both hooks disconnect from inside the notice, on the network thread.
  sink_.on_accept = [&] { channel_->disConnect(); };
  sink_.on_stop = [&] { channel_->disConnect(); };
  Connect(&box);
  box.SendFrame([] {
    mmp::StartProjectionResponse r;
    r.set_self_ip("127.0.0.35");
    r.set_code(mmp::OK);
    return EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE, r);
  }());
  ASSERT_TRUE(sink_.WaitForEvent("accept 127.0.0.35 "));
  // The disConnect inside the accept notice closed the connection.
  ASSERT_TRUE(WaitFor([&] { return box.peer_closed(0); }));

  ASSERT_EQ(On([&] { return channel_->connect("127.0.0.35", 11222); }), 0);
  ASSERT_TRUE(WaitFor([&] { return box.connection_count() == 2; }));
  box.CloseLast();
  ASSERT_TRUE(sink_.WaitForEvent("stop 127.0.0.35"));
  // The disConnect inside the stop notice leaves the channel without a connection.
  EXPECT_EQ(On([&] { return channel_->has_connection() ? 1 : 0; }), 0);
}

}  // namespace
