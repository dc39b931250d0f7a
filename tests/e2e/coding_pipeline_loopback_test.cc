// The coding pipeline end to end on loopback: synthetic desktop pictures (1024 x 768) enter the
// engine's external capture device at 50/s, are decimated, padded and scaled to the 720p
// profile, encoded by OpenH264 and sent by the channel (NACK + RED/ULPFEC, frame property id 4)
// through a lossy relay to the stand-in box, which decodes and answers with RTCP through the
// relay. Under loss the gate and the ladder take bitrate and frame rate down; when the loss
// stops they take them up again; the box decodes throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/transport/udp_transport.h"
#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_capture.h"
#include "engine/video_engine/vie_codec.h"
#include "engine/video_engine/vie_encoder.h"
#include "engine/video_engine/vie_network.h"
#include "engine/video_engine/vie_rtp_rtcp.h"
#include "tests/engine/codec_profiles.h"
#include "tests/engine/synthetic_desktop.h"
#include "tests/tools/box/lossy_relay.h"
#include "tools/box/box_receiver.h"

namespace engine {
namespace {

// Separate loopback addresses keep the PC, relay and box apart, so the receiving transport can
// accept only packets coming from the relay's address.
constexpr char kRelayIp[] = "127.0.0.9";
constexpr char kBoxIp[] = "127.0.0.2";
constexpr char kPcIp[] = "127.0.0.1";

// A quiet machine: the CPU brake must not move the frame rate while the network does.
class IdleCpu : public CpuTimesSource {
 public:
  int NumberOfProcessors() override { return 2; }
  bool ReadTimes(uint64_t* busy, uint64_t* total) override {
    // Every reading adds 1000 total and 100 busy ticks, so the load between any two readings is a
    // steady 10%.
    total_ += 1000;
    busy_ += 100;
    *busy = busy_;
    *total = total_;
    return true;
  }

 private:
  uint64_t busy_ = 0, total_ = 0;
};

// Hands the boxes' RTCP to the channel (socket thread of the receiving transport).
class RtcpToChannel : public UdpTransportData {
 public:
  RtcpToChannel(ViENetwork* network, int channel) : network_(network), channel_(channel) {}
  void IncomingRTPPacket(const int8_t*, size_t, const char*, uint16_t) override {}
  // Runs on the receiver's socket thread. RTP is ignored because only the relay's back leg,
  // carrying the box's RTCP, is sent to these sockets.
  void IncomingRTCPPacket(const int8_t* packet, size_t length, const char*, uint16_t) override {
    network_->ReceivedRTCPPacket(channel_, packet, length);
  }

 private:
  ViENetwork* network_;
  int channel_;
};

struct Sample {
  int frame_rate;        // R, the encoder's current frame rate
  uint32_t bitrate_bps;  // the encoder's current bitrate
  uint32_t target_bps;   // the gate's target
  int64_t pictures;      // decoded by the box
};

class CodingPipelineLoopbackTest : public testing::Test {
 protected:
  void SetUp() override {
    engine_ = VideoEngine::Create();
    base_ = ViEBase::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
    ASSERT_EQ(base_->CreateChannel(channel_), 0);
    rtp_ = ViERTP_RTCP::GetInterface(engine_);
    ASSERT_EQ(rtp_->SetLocalSSRC(channel_, 0x5A5A5A5A), 0);
    // NACK with RED on payload type 96 and ULPFEC on 97, the redundancy the box recovers lost
    // packets from.
    ASSERT_EQ(rtp_->SetHybridNACKFECStatus(channel_, true, 96, 97), 0);
    ASSERT_EQ(rtp_->SetRembStatus(channel_, true, true), 0);
    ASSERT_EQ(rtp_->SetKeyFrameRequestMethod(channel_, kViEKeyFrameRequestPliRtcp), 0);
    ASSERT_EQ(rtp_->SetSendVideoFramePropertyStatus(channel_, true, 4), 0);

    // The channel's encoder is replaced by one built with the engine's clock and the idle CPU
    // reading. The channel owns it from then on; encoder_ is only a view.
    ViEChannel* channel = VideoEngineImpl::From(engine_)->GetChannel(channel_);
    auto encoder =
        std::make_unique<ViEEncoder>(channel, VideoEngineImpl::From(engine_)->clock(), &idle_cpu_);
    encoder_ = encoder.get();
    channel->SetEncoder(std::move(encoder));

    capture_ = ViECapture::GetInterface(engine_);
    codec_ = ViECodec::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id_, input_), 0);
    ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id_, channel_), 0);
    ASSERT_EQ(codec_->SetAllowAdjustVideoExperience(channel_, true, false), 0);
    ASSERT_EQ(codec_->EnableCrop(channel_, false), 0);
    VideoCodec codec;
    ASSERT_EQ(codec_->GetCodec(0, codec), 0);
    ASSERT_STREQ(codec.plName, "OPENH264");
    ASSERT_EQ(codec_->SetSendCodec(channel_, Profile720p(codec)), 0);
    ASSERT_EQ(codec_->SetVideoAdjustStrategy(channel_, 1), 0);

    // PC <- relay <- box for the feedback; PC -> relay -> box for RTP and RTCP.
    rtcp_in_ = std::make_unique<RtcpToChannel>(network_, channel_);
    // The receiver comes first because the back leg needs its RTCP port; the box then needs the
    // back leg's port as its PC address, and the forward legs need the box's ports.
    receiver_ = UdpTransport::Create(channel_, 1);
    ASSERT_NE(receiver_, nullptr);
    ASSERT_EQ(receiver_->InitializeReceiveSockets(rtcp_in_.get(), 0, kPcIp), 0);
    ASSERT_EQ(receiver_->AddAllowedSource(kRelayIp), 0);
    // Every leg starts without loss; later only the RTP leg gets loss through SetLoss, so RTCP
    // stays whole in both directions.
    back_leg_ = relay_.AddLeg(kRelayIp, 0, kPcIp, receiver_->LocalRtcpReceivePort(), 0.0);
    ASSERT_GE(back_leg_, 0);
    BoxConfig config;
    config.listen_address = kBoxIp;
    config.rtp_port = 0;
    config.pc_address = kRelayIp;
    config.pc_rtcp_port = relay_.port(back_leg_);
    box_ = std::make_unique<BoxReceiver>(config, nullptr);
    ASSERT_EQ(box_->Start(), 0);
    rtp_leg_ = relay_.AddLeg(kRelayIp, 0, kBoxIp, box_->rtp_port(), 0.0);
    rtcp_leg_ = relay_.AddLeg(kRelayIp, 0, kBoxIp, box_->rtcp_port(), 0.0);
    ASSERT_GE(rtp_leg_, 0);
    ASSERT_GE(rtcp_leg_, 0);
    sender_ = UdpTransport::Create(channel_, 1);
    ASSERT_NE(sender_, nullptr);
    ASSERT_EQ(
        sender_->InitializeSendSockets(kRelayIp, relay_.port(rtp_leg_), relay_.port(rtcp_leg_)), 0);
    ASSERT_EQ(network_->RegisterSendTransport(channel_, *sender_), 0);
    relay_.Start();
    ASSERT_EQ(receiver_->StartReceiving(500), 0);
    ASSERT_EQ(base_->StartReceive(channel_), 0);
    ASSERT_EQ(base_->StartSend(channel_), 0);

    // The feeder starts last, once the channel sends, so no picture arrives before the pipeline is
    // ready.
    feeding_ = true;
    feeder_ = std::thread([this] { Feed(); });
  }

  // Undoes SetUp in reverse, checking each pointer so that a SetUp that stopped early still cleans
  // up. The feeder is joined first so that no picture reaches a released capture device.
  void TearDown() override {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    if (receiver_) receiver_->StopReceiving();
    if (base_) {
      base_->StopReceive(channel_);
      base_->StopSend(channel_);
    }
    if (capture_) capture_->DisconnectCaptureDevice(channel_);
    if (base_) base_->DeleteChannel(channel_);
    if (capture_) capture_->ReleaseCaptureDevice(capture_id_);
    if (sender_) UdpTransport::Destroy(sender_);
    if (receiver_) UdpTransport::Destroy(receiver_);
    relay_.Stop();
    if (box_) box_->Stop();
    // Every interface's Release is expected to leave 0 before the engine is deleted.
    for (int left : {codec_ ? codec_->Release() : 0, capture_ ? capture_->Release() : 0,
                     rtp_ ? rtp_->Release() : 0, network_ ? network_->Release() : 0,
                     base_ ? base_->Release() : 0}) {
      EXPECT_EQ(left, 0);
    }
    EXPECT_TRUE(VideoEngine::Delete(engine_));
  }

  // The screen source: one picture every 20 ms.
  void Feed() {
    SyntheticDesktop desktop(1024, 768);
    auto next = std::chrono::steady_clock::now();
    // At 20 ms per picture the source runs at 50 pictures a second. Sleeping until an advancing
    // deadline keeps that rate even when drawing or delivery takes time.
    for (int i = 0; feeding_; ++i) {
      const std::vector<uint8_t>& picture = desktop.Draw(i);
      input_->IncomingFrame(picture.data(), picture.size(), 1024, 768, kVideoI420);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }

  // Runs for `seconds`, sampling twice a second.
  std::vector<Sample> Run(int seconds) {
    std::vector<Sample> samples;
    // Takes seconds * 2 samples, each after a 500 ms sleep; Run(6) gives 12 samples.
    for (int i = 0; i < seconds * 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      VideoCodingModule* vcm = encoder_->coding_module();
      samples.push_back({vcm->GetCurrentEncodingFrameRate(), vcm->current_bitrate_bps(),
                         encoder_->target_bitrate_bps(), box_->stats().pictures});
    }
    return samples;
  }

  void SetLoss(double loss) { relay_.SetLoss(rtp_leg_, loss); }

  IdleCpu idle_cpu_;
  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViERTP_RTCP* rtp_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViECodec* codec_ = nullptr;
  ViENetwork* network_ = nullptr;
  ViEEncoder* encoder_ = nullptr;
  ViEExternalCapture* input_ = nullptr;
  int channel_ = -1;
  int capture_id_ = -1;
  std::unique_ptr<RtcpToChannel> rtcp_in_;
  UdpTransport* receiver_ = nullptr;
  UdpTransport* sender_ = nullptr;
  LossyRelay relay_{7};
  int back_leg_ = -1, rtp_leg_ = -1, rtcp_leg_ = -1;
  std::unique_ptr<BoxReceiver> box_;
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

// Expects a non-empty vector, since the first sample seeds the minimum.
int MinFrameRate(const std::vector<Sample>& s) {
  int v = s.front().frame_rate;
  for (const Sample& x : s) v = std::min(v, x.frame_rate);
  return v;
}
// Expects a non-empty vector, like MinFrameRate.
uint32_t MinBitrate(const std::vector<Sample>& s) {
  uint32_t v = s.front().bitrate_bps;
  for (const Sample& x : s) v = std::min(v, x.bitrate_bps);
  return v;
}

TEST_F(CodingPipelineLoopbackTest, LossTakesRatesDownAndTheyRecoverWhileTheBoxDecodes) {
  // Six clean seconds let the pipeline settle. More than 40 decoded pictures means at least about
  // 7 a second reached the box.
  const std::vector<Sample> clean = Run(6);
  const Sample start = clean.back();
  EXPECT_GE(start.frame_rate, 20);  // the ladder may already have stepped up
  EXPECT_GT(start.pictures, 40);
  const BoxStats first = box_->stats();
  // The box sees the 720p profile's size, not the 1024 x 768 input, because the pictures are
  // padded and scaled before encoding.
  EXPECT_EQ(first.width, 1280);
  EXPECT_EQ(first.height, 720);
  EXPECT_GE(first.key_frames, 1);

  // 30% loss on the RTP leg only. The RTCP legs stay clean, so the box's reports keep driving the
  // gate and the ladder.
  SetLoss(0.3);
  const std::vector<Sample> lossy = Run(12);
  const int low_fps = MinFrameRate(lossy);
  const uint32_t low_bitrate = MinBitrate(lossy);
  // The minimum over the lossy run is compared, not its last sample, so a dip anywhere counts.
  EXPECT_LT(low_fps, start.frame_rate);
  EXPECT_LT(low_bitrate, start.bitrate_bps);
  EXPECT_LT(lossy.back().target_bps, start.target_bps);
  // More than 20 new pictures in 12 lossy seconds shows that NACK and FEC kept the box decoding.
  EXPECT_GT(lossy.back().pictures, start.pictures + 20) << "the box stopped decoding under loss";

  SetLoss(0.0);
  const std::vector<Sample> recovered = Run(14);
  EXPECT_GT(recovered.back().frame_rate, low_fps);
  EXPECT_GT(recovered.back().bitrate_bps, low_bitrate);
  // Once loss stops, more than 60 new pictures must arrive in 14 s.
  EXPECT_GT(recovered.back().pictures, lossy.back().pictures + 60);
  // Samples are 500 ms apart, so comparing every fourth one with the one four earlier checks that
  // each 2 s window decoded at least one picture.
  for (size_t i = 4; i < recovered.size(); i += 4)
    EXPECT_GT(recovered[i].pictures, recovered[i - 4].pictures) << "no picture decoded for 2 s";

  const BoxStats last = box_->stats();
  // Printed for the log only; the expectations above are the checks.
  std::printf(
      "fps %d -> %d -> %d, bitrate %u -> %u -> %u, target %u -> %u -> %u, "
      "pictures %lld, lost frames %lld, nack %lld, fec %lld, decode errors %lld\n",
      start.frame_rate, low_fps, recovered.back().frame_rate, start.bitrate_bps, low_bitrate,
      recovered.back().bitrate_bps, start.target_bps, lossy.back().target_bps,
      recovered.back().target_bps, static_cast<long long>(last.pictures),
      static_cast<long long>(last.frames_lost), static_cast<long long>(last.recovered_nack),
      static_cast<long long>(last.recovered_fec), static_cast<long long>(last.decode_errors));
}

}  // namespace
}  // namespace engine
