// Link codes for real, inside a network namespace of the test's own: the PC and the box are
// the two ends of a veth pair, 10.77.0.1 and 10.77.0.2, so the box's code, decoded with
// the PC's own address, reaches the box. A projection and a conference by link code.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "session/ds/link_code.h"
#include "session/ds/p2p_ds_client_session.h"
#include "tests/session/ds/fake_box.h"
#include "tests/session/ds/log_capture.h"
#include "tests/session/ds/session_fixture.h"

namespace {

using session_test::DocumentTo;
using session_test::FakeBox;
using session_test::RecordingCallback;
using session_test::WaitFor;

// The two ends; the PC is whichever the PC's own choice takes, the box the other.
constexpr const char* kAddressA = "10.77.0.1";
constexpr const char* kAddressB = "10.77.0.2";

class NetnsSessionTest : public ::testing::Test {
 protected:
  // Every thread made later (the engine's, the box's) inherits the namespace of this one.
  static void SetUpTestSuite() {
    if (unshare(CLONE_NEWNET) != 0) {
      skip_ = std::string("network namespaces are not allowed here: ") + std::strerror(errno);
      return;
    }
    const std::string setup = std::string(
        "ip link set lo up && ip link add lc0 type veth peer name lc1 && "
        "ip link set lc0 up && ip link set lc1 up && ip addr add ") +
        kAddressA + "/24 dev lc0 && ip addr add " + kAddressB + "/24 dev lc1";
    if (system(setup.c_str()) != 0) skip_ = "the namespace could not be given its addresses";
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    session_test::UseTempLogDir();
    ASSERT_EQ(getLocalIp(&pc_), 0);
    ASSERT_TRUE(pc_ == kAddressA || pc_ == kAddressB) << pc_;
    box_ = pc_ == kAddressA ? kAddressB : kAddressA;
    char code[6] = {};
    ASSERT_EQ(IpToVerfCode(box_.c_str(), code), 0);
    code_ = code;
    engine_ = std::make_unique<P2PDsClientSession>(&cb_);
    ASSERT_EQ(engine_->init(), 0);
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(engine_->terminate(), 0);
    }
  }

  static std::string skip_;
  std::string pc_, box_;
  std::string code_;
  RecordingCallback cb_;
  std::unique_ptr<P2PDsClientSession> engine_;
};

std::string NetnsSessionTest::skip_;

TEST_F(NetnsSessionTest, ProjectionByLinkCode) {
  FakeBox box(box_);
  ASSERT_TRUE(box.ok());
  P2PDsClientSettings settings = DocumentTo({code_});
  settings.use_ip_address = false;
  ASSERT_EQ(engine_->startProjection(settings), 0);
  ASSERT_TRUE(cb_.WaitForEvent("accept"));
  auto request = box.Last<mmp::StartProjectionRequestInNoStreamMode>(
      mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM);
  EXPECT_EQ(request.self_ip(), pc_);
  ASSERT_EQ(engine_->stopProjection(), 0);
  EXPECT_TRUE(box.WaitForCount(mmp::DS_STOP_PROJECTION_REQUEST, 1));
}

TEST_F(NetnsSessionTest, ConferenceStartAndStop) {
  FakeBox box(box_);
  ASSERT_TRUE(box.ok());
  session_test::LogCapture log;
  P2PVccClientSettings settings;
  SetFieldText(settings.verf_code, code_);
  SetFieldText(settings.peer_id, "peer-42");
  SetFieldText(settings.phone_number_1, "5551234");
  ASSERT_EQ(engine_->startConference(settings), 0);
  ASSERT_TRUE(box.WaitForCount(mmp::START_CONFERENCE_REQUEST, 1));
  auto start = box.Last<mmp::StartConferenceRequest>(mmp::START_CONFERENCE_REQUEST);
  EXPECT_EQ(start.peer_id(), "peer-42");
  EXPECT_EQ(start.phone_number_1(), "5551234");
  EXPECT_TRUE(start.has_phone_number_2());
  EXPECT_EQ(start.phone_number_2(), "");
  EXPECT_TRUE(log.Has("is_vcc_mode send startconfencece requeset"));
  // A conference is no projection: no start request, no heartbeat clock.
  EXPECT_EQ(box.count(mmp::DS_START_PROJECTION_REQUEST), 0u);

  ASSERT_EQ(engine_->stopConference(), 0);
  EXPECT_EQ(box.count(mmp::STOP_CONFERENCE_REQUEST), 1u);
  ASSERT_TRUE(WaitFor([&] { return box.ended(0); }));
  EXPECT_TRUE(cb_.events().empty());
}

// Conference fields that fill their whole array (no NUL) are sent whole and nothing after them;
// the settings lie in a heap block of exactly their size (AddressSanitizer sees a read past it).
TEST_F(NetnsSessionTest, FullConferenceFieldsAreSentWhole) {
  FakeBox box(box_);
  ASSERT_TRUE(box.ok());
  auto settings = std::make_unique<P2PVccClientSettings>();
  SetFieldText(settings->verf_code, code_);
  memset(settings->peer_id, 'p', sizeof(settings->peer_id));
  memset(settings->phone_number_1, '1', sizeof(settings->phone_number_1));
  memset(settings->phone_number_2, '2', sizeof(settings->phone_number_2));
  ASSERT_EQ(engine_->startConference(*settings), 0);
  ASSERT_TRUE(box.WaitForCount(mmp::START_CONFERENCE_REQUEST, 1));
  auto start = box.Last<mmp::StartConferenceRequest>(mmp::START_CONFERENCE_REQUEST);
  EXPECT_EQ(start.peer_id(), std::string(P2PVccClientSettings::kFieldSize, 'p'));
  EXPECT_EQ(start.phone_number_1(), std::string(P2PVccClientSettings::kFieldSize, '1'));
  EXPECT_EQ(start.phone_number_2(), std::string(P2PVccClientSettings::kFieldSize, '2'));
  ASSERT_EQ(engine_->stopConference(), 0);
}

}  // namespace
