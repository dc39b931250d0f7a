// The real lumacast-box program driven over loopback by a test client that speaks the control
// frame codec as the PC does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_error_code.pb.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/box/control_client.h"

namespace {

// Every response's self_ip must equal this address, and each client in these tests connects to it;
// a second PC in the busy test comes from 127.0.0.22.
constexpr const char* kBoxIp = "127.0.0.21";
constexpr const char* kPcVersion = "mmpcds_version=1.0.1.20150827";
constexpr int kWaitMs = 5000;

mmp::StartProjectionRequest DesktopRequest() {
  mmp::StartProjectionRequest request;
  request.set_self_ip("127.0.0.1");
  request.set_self_port(11111);
  request.set_self_app_version(kPcVersion);
  request.set_peer_render_layout(mmp::Render_Layout_Horizontal);
  return request;
}

// The URL carries a view token; the paging test checks that its tail does not appear in the box's
// start_request line.
mmp::StartProjectionRequestInNoStreamMode DocumentRequest() {
  mmp::StartProjectionRequestInNoStreamMode request;
  request.set_self_ip("127.0.0.1");
  request.set_self_app_version(kPcVersion);
  request.set_file_url("http://127.0.0.1:9/view?viewToken=abcdef0123456789");
  request.set_file_suffix("pptx");
  return request;
}

// The frame type follows the mode: the no-stream request for a document, the plain start request
// for a desktop.
bool SendStart(ControlClient* client, bool document) {
  if (document) {
    return client->Send(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, DocumentRequest());
  }
  return client->Send(mmp::DS_START_PROJECTION_REQUEST, DesktopRequest());
}

// A box with `args`, a client connected to it, and a projection accepted when `start` says so.
struct Projection {
  BoxProcess box;
  ControlClient pc;

  // The && means no connection is tried when the box did not start; the client connects to
  // whatever control port the started box reports.
  bool Open(const std::vector<std::string>& args) {
    return box.Start(LUMACAST_BOX_PATH, kBoxIp, args) &&
           pc.Connect(kBoxIp, box.control_port());
  }
  // True only when a start response arrives within kWaitMs with code OK; the cast relies on
  // WaitFrame returning a frame of the type it was asked for.
  bool Accepted(bool document) {
    if (!SendStart(&pc, document)) return false;
    auto answer = pc.WaitFrame(mmp::DS_START_PROJECTION_RESPONSE, kWaitMs);
    return answer != nullptr &&
           static_cast<mmp::StartProjectionResponse&>(*answer).code() == mmp::OK;
  }
};

// The box's own time stamp in seconds from the line's "t" field; a line without it gives 0, since
// strtod of an empty text is 0.
double Seconds(const std::string& line) {
  return strtod(JsonField(line, "t").c_str(), nullptr);
}

TEST(BoxControlTest, AnswersStartRequestsByItsPolicy) {
  struct Case {
    std::vector<std::string> args;
    bool document;
    int code;  // -1: no answer
    int reject_reason;
  };
  // One case per policy, each on a fresh box: acceptance of both modes, rejection with and without
  // a reason, busy, and silence, where the box answers nothing.
  const Case cases[] = {
      {{"--version", "2.0.1.20160101"}, false, mmp::OK, 0},
      {{}, true, mmp::OK, 0},
      {{"--policy", "reject", "--reject-reason", "7"}, false, mmp::PEER_REJECT_CALL, 7},
      {{"--policy", "reject"}, true, mmp::PEER_REJECT_CALL, 0},
      {{"--policy", "busy"}, false, mmp::PEER_BUSY, 0},
      {{"--policy", "silent"}, true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.document ? " document" : " desktop"));
    Projection p;
    ASSERT_TRUE(p.Open(c.args));
    ASSERT_TRUE(SendStart(&p.pc, c.document));
    // WaitEvent gives the index of the first matching line, or a negative value on timeout.
    int request = p.box.WaitEvent("start_request", kWaitMs);
    ASSERT_GE(request, 0);
    EXPECT_EQ(JsonField(p.box.line(request), "mode"), c.document ? "document" : "desktop");
    EXPECT_EQ(JsonField(p.box.line(request), "version"), kPcVersion);
    int answer = p.box.WaitEvent("answer", kWaitMs);
    ASSERT_GE(answer, 0);
    // A silent box still logs its decision as code "none", while no frame reaches the client and
    // no projection starts; the timeout of 0 looks only at lines already read.
    if (c.code < 0) {
      EXPECT_EQ(JsonField(p.box.line(answer), "code"), "none");
      EXPECT_EQ(p.pc.Pending(), 0u);
      EXPECT_LT(p.box.WaitEvent("projection_start", 0), 0);
      continue;
    }
    auto frame = p.pc.WaitFrame(mmp::DS_START_PROJECTION_RESPONSE, kWaitMs);
    ASSERT_NE(frame, nullptr);
    const auto& response = static_cast<const mmp::StartProjectionResponse&>(*frame);
    EXPECT_EQ(response.code(), c.code);
    EXPECT_EQ(response.self_ip(), kBoxIp);
    EXPECT_EQ(response.reject_reason(), c.reject_reason);
    // The box reports the version given by --version when that option is its only argument, else
    // its default version.
    EXPECT_EQ(response.self_app_version(),
              c.args.size() == 2 && c.args[0] == "--version" ? c.args[1] : "1.0.9.20151020");
    EXPECT_EQ(JsonField(p.box.line(answer), "code"), mmp::ErrorCode_Name(response.code()));
    // A projection must start exactly when the code is OK; for other codes the timeout of 0 checks
    // only the lines read so far.
    EXPECT_EQ(p.box.WaitEvent("projection_start", c.code == mmp::OK ? kWaitMs : 0) >= 0,
              c.code == mmp::OK);
  }
}

TEST(BoxControlTest, AnswersPeerBusyToASecondPcWhileOneProjects) {
  Projection p;
  ASSERT_TRUE(p.Open({}));
  ASSERT_TRUE(p.Accepted(false));
  ControlClient other;
  // A second PC at another address asks while the first projects, so the box must answer
  // PEER_BUSY.
  ASSERT_TRUE(other.Connect(kBoxIp, p.box.control_port(), "127.0.0.22"));
  ASSERT_TRUE(SendStart(&other, false));
  auto busy = other.WaitFrame(mmp::DS_START_PROJECTION_RESPONSE, kWaitMs);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(static_cast<mmp::StartProjectionResponse&>(*busy).code(), mmp::PEER_BUSY);
  // The projecting PC may start again, and its new projection replaces the old.
  ControlClient same;
  // This client comes from the first PC's address on a new connection, so the box takes it as the
  // projecting PC, accepts, and ends the old projection with reason "replaced".
  ASSERT_TRUE(same.Connect(kBoxIp, p.box.control_port()));
  ASSERT_TRUE(SendStart(&same, true));
  auto again = same.WaitFrame(mmp::DS_START_PROJECTION_RESPONSE, kWaitMs);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<mmp::StartProjectionResponse&>(*again).code(), mmp::OK);
  EXPECT_GE(p.box.WaitLine([](const std::string& l) {
              return IsEvent(l, "projection_end") && JsonField(l, "reason") == "replaced";
            }, kWaitMs),
            0);
}

TEST(BoxControlTest, SendsHeartbeatsEveryTwoSecondsUntilTheirStopTime) {
  Projection p;
  // With heartbeats every two seconds and a stop after 4.5 s, the box sends two heartbeats before
  // its stop time.
  ASSERT_TRUE(p.Open({"--heartbeat-stop-after", "4.5"}));
  ASSERT_TRUE(p.Accepted(false));
  auto first = p.pc.WaitFrame(mmp::DS_HEART_BEAT, kWaitMs);
  auto first_at = std::chrono::steady_clock::now();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<mmp::ProjectionHeartBeat&>(*first).self_ip(), kBoxIp);
  // The PC's heartbeats are taken as the projecting PC's.
  mmp::ProjectionHeartBeat beat;
  beat.set_self_ip("127.0.0.1");
  ASSERT_TRUE(p.pc.Send(mmp::DS_HEART_BEAT, beat));
  int in = p.box.WaitEvent("heartbeat_in", kWaitMs);
  ASSERT_GE(in, 0);
  EXPECT_EQ(JsonField(p.box.line(in), "projecting"), "true");

  ASSERT_NE(p.pc.WaitFrame(mmp::DS_HEART_BEAT, kWaitMs), nullptr);
  // The gap between the two heartbeats the client saw must lie near the two-second period: above
  // 1.5 s and below 2.6 s.
  double gap = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_at).count();
  EXPECT_GT(gap, 1.5);
  EXPECT_LT(gap, 2.6);
  int stopped = p.box.WaitEvent("heartbeats_stopped", kWaitMs);
  ASSERT_GE(stopped, 0);
  // A statistics line more than a heartbeat period later still counts two.
  const double stopped_at = Seconds(p.box.line(stopped));
  // A statistics line stamped over 2.5 s after the stop, past the time the next heartbeat would
  // have been due, proves that no more were sent; the search starts at the stopped line.
  int later = p.box.WaitLine(
      [stopped_at](const std::string& l) {
        return JsonField(l, "event").empty() && Seconds(l) > stopped_at + 2.5;
      },
      kWaitMs, static_cast<size_t>(stopped));
  ASSERT_GE(later, 0);
  EXPECT_EQ(JsonNumber(p.box.line(later), "heartbeats_out"), 2);
  EXPECT_EQ(JsonField(p.box.line(later), "projection"), "desktop");
  // No heartbeat frame beyond the two waited for is still queued at the client.
  EXPECT_EQ(p.pc.Pending(), 0u);
}

TEST(BoxControlTest, ConfirmsPagingCommandsOfADocumentWithTheirIds) {
  Projection p;
  ASSERT_TRUE(p.Open({}));
  ASSERT_TRUE(p.Accepted(true));
  int start = p.box.WaitEvent("start_request", kWaitMs);
  // The view token is not written out whole.
  EXPECT_EQ(JsonField(p.box.line(start), "file_url").find("0123456789"), std::string::npos);
  // The id 70000 does not fit in 16 bits, so its echo checks that the box returns ids whole.
  const std::pair<int, mmp::NoStreamProjectionCommand> commands[] = {
      {5, mmp::NoStreamProjectionCommand_Next},
      {6, mmp::NoStreamProjectionCommand_Pre},
      {70000, mmp::NoStreamProjectionCommand_Next},
  };
  for (const auto& [id, command] : commands) {
    mmp::NoStreamProjectionCommandRequest request;
    request.set_self_ip("127.0.0.1");
    request.set_command_id(id);
    request.set_projection_command(command);
    ASSERT_TRUE(p.pc.Send(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, request));
    auto frame = p.pc.WaitFrame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, kWaitMs);
    ASSERT_NE(frame, nullptr) << id;
    const auto& response = static_cast<const mmp::NoStreamProjectionCommandResponse&>(*frame);
    EXPECT_EQ(response.command_id(), id);
    EXPECT_EQ(response.projection_command(), command);
    EXPECT_EQ(response.self_ip(), kBoxIp);
  }
  // The last command's log line shows the box both answered it and named it "next".
  int last = p.box.WaitLine(
      [](const std::string& l) { return IsEvent(l, "command") && JsonNumber(l, "id") == 70000; },
      kWaitMs);
  ASSERT_GE(last, 0);
  EXPECT_EQ(JsonField(p.box.line(last), "answered"), "true");
  EXPECT_EQ(JsonField(p.box.line(last), "command"), "next");

  // A desktop projection has no pages: the command is noted, not confirmed.
  Projection desktop;
  ASSERT_TRUE(desktop.Open({}));
  ASSERT_TRUE(desktop.Accepted(false));
  mmp::NoStreamProjectionCommandRequest request;
  request.set_self_ip("127.0.0.1");
  request.set_command_id(1);
  request.set_projection_command(mmp::NoStreamProjectionCommand_Next);
  ASSERT_TRUE(desktop.pc.Send(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, request));
  int noted = desktop.box.WaitEvent("command", kWaitMs);
  ASSERT_GE(noted, 0);
  EXPECT_EQ(JsonField(desktop.box.line(noted), "answered"), "false");
  // The box has already logged the command, so a response would have arrived; the timeout of 0
  // checks frames already received.
  EXPECT_EQ(desktop.pc.WaitFrame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, 0), nullptr);
}

TEST(BoxControlTest, EndsTheProjection) {
  enum Trigger { kStopAfter, kUserSignal, kPcStop };
  struct Case {
    Trigger trigger;
    std::vector<std::string> args;
    const char* end_reason;
  };
  const Case cases[] = {
      {kStopAfter, {"--stop-after", "1"}, "stop sent"},
      {kUserSignal, {}, "stop sent"},
      {kPcStop, {}, "stop received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    Projection p;
    ASSERT_TRUE(p.Open(c.args));
    // Only the PC-stop case projects a document; the other two project a desktop.
    ASSERT_TRUE(p.Accepted(c.trigger == kPcStop));
    // SIGUSR1 makes the box send a stop as --stop-after does, logged with trigger "signal" instead
    // of "stop-after".
    if (c.trigger == kUserSignal) p.box.Signal(SIGUSR1);
    if (c.trigger == kPcStop) {
      mmp::StopProjectionRequest stop;
      stop.set_self_ip("127.0.0.1");
      stop.set_reason(mmp::NORMAL);
      ASSERT_TRUE(p.pc.Send(mmp::DS_STOP_PROJECTION_REQUEST, stop));
    } else {
      auto frame = p.pc.WaitFrame(mmp::DS_STOP_PROJECTION_REQUEST, kWaitMs);
      ASSERT_NE(frame, nullptr);
      const auto& stop = static_cast<const mmp::StopProjectionRequest&>(*frame);
      EXPECT_EQ(stop.self_ip(), kBoxIp);
      EXPECT_EQ(stop.reason(), mmp::NORMAL);
      int sent = p.box.WaitEvent("stop_sent", kWaitMs);
      ASSERT_GE(sent, 0);
      EXPECT_EQ(JsonField(p.box.line(sent), "trigger"),
                c.trigger == kStopAfter ? "stop-after" : "signal");
    }
    int end = p.box.WaitEvent("projection_end", kWaitMs);
    ASSERT_GE(end, 0);
    EXPECT_EQ(JsonField(p.box.line(end), "reason"), c.end_reason);
    // A statistics line at or after the end, showing projection "none", confirms the box went
    // idle.
    int idle = p.box.WaitLine(
        [](const std::string& l) { return JsonField(l, "projection") == "none"; }, kWaitMs,
        static_cast<size_t>(end));
    EXPECT_GE(idle, 0);
  }
}

// Builds a raw byte string from values 0 to 255, each narrowed to one char.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

TEST(BoxControlTest, ClosesAConnectionThatSendsGarbageAndServesTheNext) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // Each input goes on its own connection; the box's disconnect reason must begin with the
  // expected text.
  const Case cases[] = {
      {"body above the largest frame", Bytes({0x0D, 0x15, 0x09, 0, 0, 0x15, 0xE9, 0xFF, 0, 0}),
       "framing error"},
      {"text", "GET / HTTP/1.1\r\nHost: box\r\n\r\n", "framing error"},
      {"heartbeat body that does not parse",
       Bytes({0x0D, 0x15, 0x09, 0, 0, 0x15, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF}), "malformed frame"},
      {"heartbeat without its address", Bytes({0x0D, 0x15, 0x09, 0, 0, 0x15, 0, 0, 0, 0}),
       "malformed frame"},
      {"unknown type", Bytes({0x0D, 7, 0, 0, 0, 0x15, 0, 0, 0, 0}), "malformed frame"},
      {"header that does not parse", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
       "malformed frame"},
  };
  BoxProcess box;
  ASSERT_TRUE(box.Start(LUMACAST_BOX_PATH, kBoxIp));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count taken before each case makes WaitEvent skip the disconnections of earlier cases.
    size_t from = box.line_count();
    ControlClient pc;
    ASSERT_TRUE(pc.Connect(kBoxIp, box.control_port()));
    ASSERT_TRUE(pc.SendBytes(c.bytes));
    EXPECT_TRUE(pc.WaitClosed(kWaitMs));
    int closed = box.WaitEvent("disconnected", kWaitMs, from);
    ASSERT_GE(closed, 0);
    EXPECT_EQ(JsonField(box.line(closed), "reason").rfind(c.reason, 0), 0u)
        << box.line(closed);
  }
  // After all the garbage the same box must still answer a well-formed start on a new connection;
  // only this client is used, connected to the box started above.
  Projection after;
  ASSERT_TRUE(after.pc.Connect(kBoxIp, box.control_port()));
  ASSERT_TRUE(SendStart(&after.pc, false));
  EXPECT_NE(after.pc.WaitFrame(mmp::DS_START_PROJECTION_RESPONSE, kWaitMs), nullptr);
}

TEST(BoxControlTest, AProjectionGoesOnOverTheConnectionThePcReestablishes) {
  Projection p;
  ASSERT_TRUE(p.Open({}));
  ASSERT_TRUE(p.Accepted(false));
  // Losing the connection must not end the projection: the disconnected line still says projecting
  // is true.
  p.pc.Close();
  int lost = p.box.WaitEvent("disconnected", kWaitMs);
  ASSERT_GE(lost, 0);
  EXPECT_EQ(JsonField(p.box.line(lost), "projecting"), "true");

  // The PC's client probes with "hello\0" on a connection of its own, then connects again.
  ControlClient probe;
  ASSERT_TRUE(probe.Connect(kBoxIp, p.box.control_port()));
  // The length of 6 keeps the trailing NUL, which a plain string literal would drop.
  ASSERT_TRUE(probe.SendBytes(std::string("hello\0", 6)));
  ASSERT_GE(p.box.WaitEvent("probe", kWaitMs), 0);
  probe.Close();
  ControlClient again;
  ASSERT_TRUE(again.Connect(kBoxIp, p.box.control_port()));
  mmp::ProjectionHeartBeat beat;
  beat.set_self_ip("127.0.0.1");
  // A heartbeat from the PC's address on the new connection resumes the projection; the box
  // answers with a heartbeat and logs no projection_end.
  ASSERT_TRUE(again.Send(mmp::DS_HEART_BEAT, beat));
  ASSERT_GE(p.box.WaitEvent("resumed", kWaitMs), 0);
  EXPECT_NE(again.WaitFrame(mmp::DS_HEART_BEAT, kWaitMs), nullptr);
  EXPECT_LT(p.box.WaitEvent("projection_end", 0), 0);
}

}  // namespace
