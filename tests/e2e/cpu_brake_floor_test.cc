// A desktop stream on a machine whose processors stay busy, to a box whose reports never reach
// the PC (so no rate update from the network side ever lifts the CPU brake): the screen source on
// a private Xvfb, the engine with a constant "busy" load reading, and the stand-in box. The brake's
// time is simulated, so its 2 s checks come as fast as the test drives them; the pictures, the
// screen source and the box run in real time. Both roads of a picture must survive the brake at
// its floor: a moving screen (decimated at the capture input) and a still one (repeated by the
// screen source once a second).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "engine/transport/udp_transport.h"
#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_capture.h"
#include "engine/video_engine/vie_codec.h"
#include "engine/video_engine/vie_encoder.h"
#include "engine/video_engine/vie_network.h"
#include "engine/video_engine/vie_rtp_rtcp.h"
#include "tests/engine/codec_profiles.h"
#include "tests/engine/fake_cpu_times.h"
#include "tests/platform/xvfb_server.h"
#include "tools/box/box_receiver.h"
#include "virtual_camera/desktop_frame_source.h"

namespace engine {
namespace {

constexpr char kBoxIp[] = "127.0.0.2";
constexpr int kScreenWidth = 320, kScreenHeight = 240;

bool WaitFor(const std::function<bool()>& condition, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The parameter: the screen keeps moving (true) or stands still (false).
class CpuBrakeFloorTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>(kScreenWidth, kScreenHeight);
    ASSERT_FALSE(server_->display().empty());
    animator_ = std::make_unique<ScreenAnimator>(server_->name(), 10, 10, 32, 20);

    engine_ = VideoEngine::Create();
    base_ = ViEBase::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
    ASSERT_EQ(base_->CreateChannel(channel_), 0);
    rtp_ = ViERTP_RTCP::GetInterface(engine_);
    ASSERT_EQ(rtp_->SetLocalSSRC(channel_, 0x5A5A5A5A), 0);
    ViEChannel* channel = VideoEngineImpl::From(engine_)->GetChannel(channel_);
    auto encoder = std::make_unique<ViEEncoder>(channel, &brake_clock_, &busy_cpu_);
    encoder_ = encoder.get();
    channel->SetEncoder(std::move(encoder));

    codec_ = ViECodec::GetInterface(engine_);
    VideoCodec codec;
    ASSERT_EQ(codec_->GetCodec(0, codec), 0);
    codec = Profile720p(codec);
    codec.width = 320;  // small pictures: the brake does not depend on the size
    codec.height = 180;
    ASSERT_EQ(codec_->SetSendCodec(channel_, codec), 0);

    BoxConfig config;
    config.listen_address = kBoxIp;
    config.rtp_port = 0;
    config.pc_address = "127.0.0.1";
    config.pc_rtcp_port = 9;  // nothing of the PC listens: no report reaches the engine
    box_ = std::make_unique<BoxReceiver>(config, nullptr);
    ASSERT_EQ(box_->Start(), 0);
    network_ = ViENetwork::GetInterface(engine_);
    sender_ = UdpTransport::Create(channel_, 1);
    ASSERT_NE(sender_, nullptr);
    ASSERT_EQ(sender_->InitializeSendSockets(kBoxIp, box_->rtp_port(), box_->rtcp_port()), 0);
    ASSERT_EQ(network_->RegisterSendTransport(channel_, *sender_), 0);
    ASSERT_EQ(base_->StartSend(channel_), 0);

    capture_ = ViECapture::GetInterface(engine_);
    source_ = std::make_unique<DesktopFrameSource>(capture_, server_->name());
    ASSERT_TRUE(source_->StartDesktopCapture(false));
    ASSERT_EQ(capture_->ConnectCaptureDevice(source_->capture_id(), channel_), 0);
  }

  void TearDown() override {
    if (source_) source_->StopDesktopCapture();
    if (base_) base_->StopSend(channel_);
    if (capture_) capture_->DisconnectCaptureDevice(channel_);
    if (base_) base_->DeleteChannel(channel_);
    if (sender_) UdpTransport::Destroy(sender_);
    if (box_) box_->Stop();
    for (int left : {codec_ ? codec_->Release() : 0, capture_ ? capture_->Release() : 0,
                     rtp_ ? rtp_->Release() : 0, network_ ? network_->Release() : 0,
                     base_ ? base_->Release() : 0}) {
      EXPECT_EQ(left, 0);
    }
    if (engine_) EXPECT_TRUE(VideoEngine::Delete(engine_));
    animator_.reset();
  }

  int EncoderFrameRate() { return encoder_->coding_module()->GetCurrentEncodingFrameRate(); }
  int64_t BoxPictures() { return box_->stats().pictures; }

  FakeCpuTimes busy_cpu_{2, 0.9};
  SimulatedClock brake_clock_{100000};
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<ScreenAnimator> animator_;
  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViERTP_RTCP* rtp_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViECodec* codec_ = nullptr;
  ViENetwork* network_ = nullptr;
  ViEEncoder* encoder_ = nullptr;
  int channel_ = -1;
  UdpTransport* sender_ = nullptr;
  std::unique_ptr<BoxReceiver> box_;
  std::unique_ptr<DesktopFrameSource> source_;
};

TEST_P(CpuBrakeFloorTest, PicturesKeepReachingTheBoxLongAfterTheBrakeReachedItsFloor) {
  // The box takes its first key frame from a moving screen (its reports, PLI included, never
  // reach the PC); the still case then stops the screen.
  ASSERT_TRUE(WaitFor([&] { return BoxPictures() > 0; }, 5000)) << "no picture at the start";
  if (!GetParam()) {
    animator_.reset();
    const uint64_t unchanged = source_->passes_unchanged();
    ASSERT_TRUE(WaitFor([&] { return source_->passes_unchanged() > unchanged + 10; }, 3000));
  }
  // Each check takes the rate down; the capture thread runs the brake at least every 100 ms.
  int checks = 0;
  while (EncoderFrameRate() > 1 && checks < 20) {
    const int before = EncoderFrameRate();
    brake_clock_.AdvanceTimeMilliseconds(VideoCodingModule::kCpuCheckPeriodMs);
    ++checks;
    ASSERT_TRUE(WaitFor([&] { return EncoderFrameRate() < before; }, 3000)) << before;
  }
  ASSERT_EQ(EncoderFrameRate(), 1) << "after " << checks << " checks";
  // Twelve more seconds of a busy machine, one check at a time: a picture reaches the box after
  // each (the source hands one over at least once a second).
  for (int i = 0; i < 6; ++i) {
    brake_clock_.AdvanceTimeMilliseconds(VideoCodingModule::kCpuCheckPeriodMs);
    const int64_t before = BoxPictures();
    EXPECT_TRUE(WaitFor([&] { return BoxPictures() > before; }, 3000))
        << "no picture " << (checks + i + 1) * 2 << " s into the brake";
    EXPECT_EQ(EncoderFrameRate(), 1);
  }
  EXPECT_EQ(encoder_->coding_module()->media_optimization()->ladder_frame_rate(), 1);
  if (!GetParam()) EXPECT_GT(source_->pictures_repeated(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Screens, CpuBrakeFloorTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Moving" : "Still";
                         });

}  // namespace
}  // namespace engine
