// The projection engine's desktop stream: accepted by one or two in-test boxes whose media
// receivers (the stand-in box's, in process) decode it from a private Xvfb desktop; a media
// sender that cannot start; terminate during a projection; and a stop from the interface thread
// racing the acceptance on the network thread.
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
#include "tools/box/box_receiver.h"
#include "virtual_camera/cursor_header.h"

namespace {

using session_test::DesktopTo;
using session_test::FakeBox;
using session_test::LogCapture;
using session_test::RecordingCallback;
using session_test::WaitFor;

// Every thread allocates from the main arena, so that mallinfo2 sees the whole heap.
const bool kOneArena = mallopt(M_ARENA_MAX, 1) == 1;

// A box: the control side in the test, the media side the stand-in box's receiver.
struct Box {
  explicit Box(const std::string& address) : control(address) {
    BoxConfig config;
    config.listen_address = address;
    media = std::make_unique<BoxReceiver>(config, nullptr);
  }
  bool Start() { return control.ok() && media->Start() == 0; }
  int64_t pictures() { return media->stats().pictures; }

  FakeBox control;
  std::unique_ptr<BoxReceiver> media;
};

// A UDP socket bound to address:port; -1 when the bind fails.
int BindUdp(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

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
    P2PDsClientSession::Options options;
    options.tick_ms = 50;
    engine_ = std::make_unique<P2PDsClientSession>(&cb_, options);
    ASSERT_EQ(engine_->init(), 0);
  }

  XvfbServer xvfb_{640, 360};
  RecordingCallback cb_;
  LogCapture log_;
  std::unique_ptr<P2PDsClientSession> engine_;
};

TEST_F(SessionStreamTest, AcceptedByTwoBoxesOneStreamReachesBoth) {
  Box a("127.0.0.61"), b("127.0.0.62");
  ASSERT_TRUE(a.Start() && b.Start());
  // A box this new takes the cursor on its own channel: the version reached the sender.
  a.control.set_version("1.0.9.20150401");
  b.control.set_version("1.0.9.20150401");
  int cursor_fd = BindUdp("127.0.0.61", 37519);
  ASSERT_GE(cursor_fd, 0);
  Start();

  ASSERT_EQ(engine_->startProjection(DesktopTo({"127.0.0.61", "127.0.0.62"}, 1)), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  ASSERT_TRUE(WaitFor([&] { return a.pictures() >= 3 && b.pictures() >= 3; }, 20000));
  EXPECT_EQ(cb_.events(), std::vector<std::string>{"accept"});
  BoxStats sa = a.media->stats(), sb = b.media->stats();
  EXPECT_EQ(sa.ssrc, 0x5A5A5A5Au);
  EXPECT_EQ(sb.ssrc, sa.ssrc);
  // video_mode 1: the 1280 x 720 profile.
  EXPECT_EQ(sa.width, 1280);
  EXPECT_EQ(sa.height, 720);
  pollfd p{cursor_fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  close(cursor_fd);
  for (const std::string& thread : cb_.threads()) EXPECT_EQ(thread, "P2PDsClientSess");

  ASSERT_EQ(engine_->stopProjection(), 0);
  EXPECT_TRUE(a.control.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
  EXPECT_TRUE(b.control.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
  EXPECT_TRUE(log_.Has("DesktopCaptureProxy::stopVideoCapture leave"));
  EXPECT_EQ(cb_.events(), std::vector<std::string>{"accept"});
}

TEST_F(SessionStreamTest, SenderThatCannotStartIsReportedAsAStop) {
  unsetenv("DISPLAY");  // the screen cannot be opened
  FakeBox box("127.0.0.63");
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
  ASSERT_TRUE(kOneArena);
  // Boxes come and go with each round, so that only the PC side is counted.
  auto project = [&] {
    Box a("127.0.0.64"), b("127.0.0.65");
    ASSERT_TRUE(a.Start() && b.Start());
    Start();
    ASSERT_EQ(engine_->startProjection(DesktopTo({"127.0.0.64", "127.0.0.65"}, 1)), 0);
    ASSERT_TRUE(cb_.WaitForEvent("accept"));
    ASSERT_TRUE(WaitFor([&] { return a.pictures() >= 3 && b.pictures() >= 3; }, 20000));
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

TEST_F(SessionStreamTest, StopRacingTheAcceptanceNeverLeavesAStream) {
  FakeBox box("127.0.0.66");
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
