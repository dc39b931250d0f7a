// The projection engine's desktop stream from a private Xvfb desktop: a media sender that cannot
// start; terminate during a projection to two real boxes, which leaves no thread, descriptor or
// picture behind; every end after the acceptance stopping the stream; and a stop from the
// interface thread racing the acceptance on the network thread.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <string>

#include "session/ds/p2p_ds_client_session.h"
#include "tests/platform/xvfb_server.h"
#include "tests/session/ds/fake_box.h"
#include "tests/session/ds/log_capture.h"
#include "tests/session/ds/session_fixture.h"
#include "tests/session/ds/real_box.h"

namespace {

using session_test::DesktopTo;
using session_test::Loopback;
using session_test::FakeBox;
using session_test::LogCapture;
using session_test::RecordingCallback;
using session_test::WaitFor;

// Every thread allocates from the main arena, so that mallinfo2 sees the whole heap.
const bool kOneArena = mallopt(M_ARENA_MAX, 1) == 1;

class SessionStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_test::UseTempLogDir();
    ASSERT_FALSE(xvfb_.display().empty());
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(engine_->terminate(), 0);
    }
  }
  void Start() {
    engine_ = std::make_unique<P2PDsClientSession>(&cb_, session_test::TestOptions(50));
    ASSERT_EQ(engine_->init(), 0);
  }

  XvfbServer xvfb_{640, 360};
  RecordingCallback cb_;
  LogCapture log_;
  std::unique_ptr<P2PDsClientSession> engine_;
};

TEST_F(SessionStreamTest, SenderThatCannotStartIsReportedAsAStop) {
  unsetenv("DISPLAY");  // the screen cannot be opened
  FakeBox box(Loopback(63));
  ASSERT_TRUE(box.ok());
  Start();
  ASSERT_EQ(engine_->startProjection(DesktopTo({box.address()})), 0);
  ASSERT_TRUE(cb_.WaitForEvent("stop"));
  EXPECT_EQ(cb_.events(), (std::vector<std::string>{"accept", "stop"}));
  EXPECT_TRUE(log_.Has("startDesktopCapture failed, stop projection"));
  // Not a running projection: paging is refused, no heartbeat goes out.
  EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1);
  EXPECT_FALSE(log_.Has("send beat heart to server"));
  // The interface's stop tells the box.
  ASSERT_EQ(engine_->stopProjection(), 0);
  EXPECT_TRUE(box.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
}

TEST_F(SessionStreamTest, TerminateDuringAProjectionLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator neither takes M_ARENA_MAX nor counts like glibc's";
#endif
  ASSERT_TRUE(kOneArena);
  // The boxes run in processes of their own, so that only the PC side is counted.
  BoxProcess a, b;
  ASSERT_TRUE(session_test::StartRealBox(&a, Loopback(64)));
  ASSERT_TRUE(session_test::StartRealBox(&b, Loopback(65)));
  auto project = [&] {
    Start();
    const size_t seen_a = a.line_count(), seen_b = b.line_count();
    ASSERT_EQ(engine_->startProjection(DesktopTo({Loopback(64), Loopback(65)}, 1)), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept"));
    ASSERT_GE(a.WaitEvent("projection_start", 5000, seen_a), 0);
    ASSERT_GE(b.WaitEvent("projection_start", 5000, seen_b), 0);
    // A picture arrives (the statistics line after the start counts them; a still screen sends
    // few).
    ASSERT_GE(a.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 1; },
                         20000, seen_a), 0);
    EXPECT_EQ(engine_->terminate(), 0);
    engine_.reset();
    cb_.Clear();
  };
  // The first round loads what stays loaded (libraries, the log file, lazy tables).
  project();
  const int threads = session_test::ThreadCount();
  const std::string names = session_test::ThreadNames();
  const int descriptors = session_test::OpenDescriptors();
  const std::string targets = session_test::DescriptorTargets();
  const size_t heap = session_test::HeapInUse();
  project();
  EXPECT_EQ(session_test::ThreadCount(), threads)
      << names << " then " << session_test::ThreadNames();
  EXPECT_EQ(session_test::OpenDescriptors(), descriptors)
      << targets << " then " << session_test::DescriptorTargets();
  // Less than one captured picture (640 x 360 in I420 is 345,600 bytes).
  const double grown = static_cast<double>(session_test::HeapInUse()) - static_cast<double>(heap);
  EXPECT_LT(grown, 200 * 1024.0) << "heap grew by " << grown << " bytes";
}

// Streams started minus streams stopped, by the media sender's log.
int StreamsRunning(LogCapture& log) {
  return log.Count("DesktopCaptureProxy::startDesktopCapture leave") -
         log.Count("DesktopCaptureProxy::stopVideoCapture leave");
}

TEST_F(SessionStreamTest, EveryEndAfterTheAcceptanceStopsTheStream) {
  FakeBox box(Loopback(67));
  ASSERT_TRUE(box.ok());
  Start();
  const auto answer = [&](mmp::ErrorCode code) {
    mmp::StartProjectionResponse response;
    response.set_self_ip(box.address());
    response.set_code(code);
    box.SendFrame(session_test::EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE, response));
  };
  struct Case {
    std::string name;
    std::function<void()> end;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      // The box changes its mind: the engine stops the stream without waiting for the caller.
      {"rejection", [&] { answer(mmp::PEER_REJECT_CALL); }, {"accept", "stop"}},
      {"busy", [&] { answer(mmp::PEER_BUSY); }, {"accept", "stop"}},
      // The caller gives up (its wait ended as the acceptance came).
      {"cancel", [&] { engine_->cancelProjection(); }, {"accept"}},
  };
  for (const Case& c : cases) {
    cb_.Clear();
    ASSERT_EQ(engine_->startProjection(DesktopTo({box.address()}, 1)), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept")) << c.name;
    ASSERT_TRUE(WaitFor([&] { return StreamsRunning(log_) == 1; })) << c.name;
    c.end();
    EXPECT_TRUE(WaitFor([&] { return StreamsRunning(log_) == 0; })) << c.name;
    if (c.events.size() > 1) EXPECT_TRUE(cb_.WaitForEvent(c.events.back())) << c.name;
    EXPECT_EQ(cb_.events(), c.events) << c.name;
    // Nothing is accepted any more.
    EXPECT_EQ(engine_->sendProjectionCommand(ProjectionCommand_Next), -1) << c.name;
    ASSERT_EQ(engine_->stopProjection(), 0);
  }
}

TEST_F(SessionStreamTest, StopRacingTheAcceptanceNeverLeavesAStream) {
  FakeBox box(Loopback(66));
  ASSERT_TRUE(box.ok());
  Start();
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    cb_.Clear();
    ASSERT_EQ(engine_->startProjection(DesktopTo({box.address()}, 1)), 0);
    if (round % 3 == 1) {
      // Right as the acceptance is reported, while the network thread starts the stream.
      ASSERT_TRUE(cb_.WaitForEvent("accept"));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    }
    ASSERT_EQ(engine_->stopProjection(), 0);
    // Every stream that started was stopped after its start, within this stop.
    auto lines = log_.lines();
    int running = 0;
    for (const std::string& line : lines) {
      if (line.find("DesktopCaptureProxy::startDesktopCapture leave") != std::string::npos) ++running;
      if (line.find("DesktopCaptureProxy::stopVideoCapture leave") != std::string::npos) --running;
      EXPECT_GE(running, 0);
    }
    EXPECT_EQ(running, 0) << "round " << round;
  }
}

}  // namespace
