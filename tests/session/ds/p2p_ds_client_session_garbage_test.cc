// A box that sends garbage on the control connection during a desktop projection, end to end:
// the engine in this process against the real lumacast-box (--control-garbage), with a changing
// desktop on a private Xvfb. A frame that does not decode is dropped with one log line and the
// connection stays framed; bytes that cannot be framed (a length beyond the largest frame) close
// the connection, and the TCP client re-establishes it at once (probe, new connection), where the
// box resumes the projection. Either way the stream goes on, the network thread does not spin,
// the box's own stop then reaches the caller, and the same engine projects again afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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
using session_test::EventLines;
using session_test::ForEachEntry;
using session_test::LogCapture;
using session_test::Loopback;
using session_test::RecordingCallback;
using session_test::StartRealBox;
using session_test::WaitFor;

// The engine's network thread "P2PDsClientSession" as the system names it (15 characters).
constexpr char kNetworkThread[] = "P2PDsClientSess";

// CPU seconds (user + system) the thread named `name` of this process has used; -1 when none.
double ThreadCpuSeconds(const std::string& name) {
  double seconds = -1;
  ForEachEntry("/proc/self/task", [&](const std::string& task) {
    const std::string dir = "/proc/self/task/" + task;
    std::string comm;
    std::getline(std::ifstream(dir + "/comm"), comm);
    if (comm != name) return;
    std::string stat;
    std::getline(std::ifstream(dir + "/stat"), stat);
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2) {
      seconds = static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    }
  });
  return seconds;
}

// Index of the first log line from `from` on that holds `text`, or -1.
int LineWith(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The latest count of pictures the box decoded, 0 before any statistics line.
long Pictures(const BoxProcess& box) {
  long pictures = 0;
  for (const std::string& line : box.lines())
    if (JsonField(line, "event").empty() && !JsonField(line, "pictures").empty())
      pictures = JsonNumber(line, "pictures");
  return pictures;
}

// How the PC takes the garbage.
enum class Reaction {
  kDropped,   // the frame is dropped with "parse msg failed", the connection stays
  kReframed,  // a framing error: the connection is re-established
  kEither,    // random bytes: whichever their length bytes lead to
};

class SessionGarbageTest : public ::testing::Test {
 protected:
  void SetUp() override { session_test::UseTempLogDir(); }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(engine_->terminate(), 0);
    }
  }

  RecordingCallback cb_;
  LogCapture log_;
  std::unique_ptr<P2PDsClientSession> engine_;
};

TEST_F(SessionGarbageTest, ProjectionOutlivesGarbageFromTheBox) {
  XvfbServer xvfb(640, 360);
  ASSERT_FALSE(xvfb.display().empty());
  setenv("DISPLAY", xvfb.name(), 1);
  ScreenAnimator animator(xvfb.name(), 10, 10, 32);
  // The product's clock and reconnect procedure.
  P2PDsClientSession::Options options;
  engine_ = std::make_unique<P2PDsClientSession>(&cb_, options);
  ASSERT_EQ(engine_->init(), 0);
  const std::string address = Loopback(101);

  const struct {
    const char* kind;  // "none": a box that sends none, after all the others
    Reaction reaction;
    const char* error;  // the decoder's error for a dropped frame
  } cases[] = {
      {"bad-magic", Reaction::kDropped, "ME_BODY_LEN_INVALID(2)"},
      {"bad-body", Reaction::kDropped, "ME_BODY_CONTENT_FAILED(4)"},
      {"missing-field", Reaction::kDropped, "ME_BODY_CONTENT_FAILED(4)"},
      {"unknown-type", Reaction::kDropped, "ME_BODY_CONTENT_FAILED(4)"},
      {"largest-frame", Reaction::kDropped, "ME_BODY_CONTENT_FAILED(4)"},
      {"huge-length", Reaction::kReframed, ""},
      {"negative-length", Reaction::kReframed, ""},
      {"random", Reaction::kEither, ""},
      {"none", Reaction::kDropped, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const bool garbage = std::string(c.kind) != "none";
    cb_.Clear();
    log_.Clear();
    BoxProcess box;
    ASSERT_TRUE(StartRealBox(&box, address, {"--control-garbage", c.kind}));
    const auto began = std::chrono::steady_clock::now();
    const double cpu_before = ThreadCpuSeconds(kNetworkThread);
    ASSERT_GE(cpu_before, 0);
    ASSERT_EQ(engine_->startProjection(DesktopTo({address}, 1)), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept", 10000));

    if (garbage) {
      // Before the box's first heartbeat, 2 s after it accepted.
      const int sent = box.WaitEvent("garbage_sent", 10000);
      ASSERT_GE(sent, 0);
      EXPECT_EQ(JsonField(box.line(sent), "sent"), "true");
      const long pictures_then = Pictures(box);
      const std::string dropped = "on_client_read_packet,parse msg failed,error=[error=";
      const std::string reframed = "tcp client reconnect ok";
      ASSERT_TRUE(WaitFor([&] { return log_.Has(dropped) || log_.Has(reframed); }, 10000));
      const bool was_dropped = log_.Has(dropped);
      if (c.reaction != Reaction::kEither) {
        EXPECT_EQ(was_dropped, c.reaction == Reaction::kDropped);
      }
      if (was_dropped) {
        EXPECT_TRUE(log_.Has(dropped + c.error)) << log_.Find(dropped);
        // The heartbeat behind the garbage is read: the stream of frames stays in step.
        EXPECT_TRUE(WaitFor([&] {
          const std::vector<std::string> lines = log_.lines();
          const int error = LineWith(lines, dropped);
          return error >= 0 && LineWith(lines, "receive ds heart beat", error) >= 0;
        }));
        EXPECT_FALSE(log_.Has("tcp client start to reconnect"));
        EXPECT_TRUE(EventLines(box, "disconnected").empty());
      } else {
        EXPECT_TRUE(log_.Has("TcpClient::on_pars_error"));
        EXPECT_FALSE(log_.Has(dropped));
        // The box sees the old connection closed, the probe, and the projection resumed on the
        // new connection, whose heartbeats then reach the engine.
        EXPECT_GE(box.WaitEvent("probe", 5000, sent), 0);
        EXPECT_GE(box.WaitEvent("resumed", 10000, sent), 0);
        EXPECT_TRUE(WaitFor(
            [&] {
              const std::vector<std::string> lines = log_.lines();
              const int reconnected = LineWith(lines, reframed);
              return reconnected >= 0 &&
                     LineWith(lines, "receive ds heart beat", reconnected) >= 0;
            },
            10000));
      }
      // The stream went on meanwhile.
      EXPECT_GE(session_test::WaitStat(&box, "pictures", pictures_then + 5, 10000), 0);
    } else {
      EXPECT_GE(session_test::WaitStat(&box, "pictures", 5, 10000), 0);
      EXPECT_TRUE(EventLines(box, "garbage_sent").empty());
    }
    // The box's user ends the projection; the stop reaches the caller.
    box.Signal(SIGUSR1);
    ASSERT_TRUE(cb_.WaitForEvent("stop", 10000));
    EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "stop"}));
    EXPECT_GE(box.WaitEvent("stop_sent", 5000), 0);  // its line may come after the frame
    ASSERT_EQ(engine_->stopProjection(), 0);
    EXPECT_EQ(EventLines(box, "projection_start").size(), 1u);
    // The network thread only waited meanwhile (a spinning one would use about the whole time).
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = ThreadCpuSeconds(kNetworkThread) - cpu_before;
    std::printf("%s: %.1f s, network thread %.2f CPU s\n", c.kind, wall, cpu);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented code runs several times slower: a waiting thread's wake-ups cost more, but a
    // spinning one would still use about the whole time.
    EXPECT_LT(cpu, 0.5 * wall + 0.2);
#else
    EXPECT_LT(cpu, 0.1 * wall + 0.2);
#endif
  }
}

}  // namespace
