// The coding side wired to a real engine channel: pictures in through the external capture
// device, RTP packets out through a recording transport, key-frame requests in as RTCP PLI.
#include "engine/video_engine/vie_encoder.h"
#include "tests/engine/codec_profiles.h"
#include "tests/engine/fake_cpu_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rtp_rtcp/frame_property.h"
#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/capture/vie_capturer.h"
#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_capture.h"
#include "engine/video_engine/vie_codec.h"
#include "engine/video_engine/vie_network.h"
#include "engine/video_engine/vie_rtp_rtcp.h"

namespace engine {
namespace {

constexpr uint32_t kSsrc = 0x5A5A5A5A;

struct Picture {
  std::vector<uint8_t> au;      // payloads concatenated in sequence order
  std::vector<uint32_t> props;  // frame-property value of each packet
  bool complete = false;        // marker seen
};

class RecordingTransport : public Transport {
 public:
  int SendPacket(int, const void* data, size_t length) override {
    RtpHeader h;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!ParseRtpHeader(p, length, 4, &h)) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    Picture& pic = pictures_[h.timestamp];
    if (order_.empty() || order_.back() != h.timestamp) order_.push_back(h.timestamp);
    pic.au.insert(pic.au.end(), p + h.header_length, p + h.header_length + h.payload_length);
    pic.props.push_back(h.frame_property);
    if (h.marker) pic.complete = true;
    return static_cast<int>(length);
  }
  int SendRTCPPacket(int, const void*, size_t length) override { return static_cast<int>(length); }

  std::vector<Picture> Pictures() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Picture> out;
    for (uint32_t ts : order_) out.push_back(pictures_[ts]);
    return out;
  }

 private:
  std::mutex lock_;
  std::map<uint32_t, Picture> pictures_;
  std::vector<uint32_t> order_;
};

bool HasIdr(const std::vector<uint8_t>& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1f) == 5) return true;
  return false;
}

class ViEEncoderTest : public testing::Test {
 protected:
  void SetUp() override {
    engine_ = VideoEngine::Create();
    base_ = ViEBase::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
    ASSERT_EQ(base_->CreateChannel(channel_), 0);
    rtp_ = ViERTP_RTCP::GetInterface(engine_);
    ASSERT_EQ(rtp_->SetLocalSSRC(channel_, kSsrc), 0);
    ASSERT_EQ(rtp_->SetKeyFrameRequestMethod(channel_, kViEKeyFrameRequestPliRtcp), 0);
    ASSERT_EQ(rtp_->SetSendVideoFramePropertyStatus(channel_, true, 4), 0);
    capture_ = ViECapture::GetInterface(engine_);
    codec_ = ViECodec::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id_, input_), 0);
    ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id_, channel_), 0);
    ASSERT_EQ(codec_->SetAllowAdjustVideoExperience(channel_, true, false), 0);
    ASSERT_EQ(codec_->EnableCrop(channel_, false), 0);
    VideoCodec codec;
    for (int i = 0; i < codec_->NumberOfCodecs(); ++i) {
      ASSERT_EQ(codec_->GetCodec(static_cast<unsigned char>(i), codec), 0);
      if (std::strcmp(codec.plName, "OPENH264") == 0) break;
    }
    ASSERT_EQ(codec_->SetSendCodec(channel_, Profile720p(codec)), 0);
    ASSERT_EQ(codec_->SetVideoAdjustStrategy(channel_, 1), 0);
    ASSERT_EQ(network_->RegisterSendTransport(channel_, transport_), 0);
    ASSERT_EQ(base_->StartSend(channel_), 0);
  }

  void TearDown() override {
    base_->StopSend(channel_);
    capture_->DisconnectCaptureDevice(channel_);
    base_->DeleteChannel(channel_);
    capture_->ReleaseCaptureDevice(capture_id_);
    EXPECT_EQ(codec_->Release() + capture_->Release() + rtp_->Release() + network_->Release() +
                  base_->Release(),
              0);
    EXPECT_TRUE(VideoEngine::Delete(engine_));
  }

  // A 1024 x 768 desktop (padded to the 16:9 codec size) with a moving block.
  void FeedPictures(int count) {
    const int w = 1024, h = 768;
    std::vector<uint8_t> frame(I420Frame::PackedSize(w, h), 128);
    for (int i = 0; i < count; ++i) {
      std::memset(frame.data(), 60, static_cast<size_t>(w) * h);
      for (int y = 100; y < 300; ++y)
        std::memset(frame.data() + y * w + (i * 16) % (w - 200), 230, 200);
      input_->IncomingFrame(frame.data(), frame.size(), w, h, kVideoI420);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViERTP_RTCP* rtp_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViECodec* codec_ = nullptr;
  ViENetwork* network_ = nullptr;
  ViEExternalCapture* input_ = nullptr;
  int channel_ = -1;
  int capture_id_ = -1;
  RecordingTransport transport_;
};

TEST_F(ViEEncoderTest, PliYieldsAnIdrPictureWithTheKeyBitOnEveryPacket) {
  FeedPictures(30);
  std::vector<Picture> before = transport_.Pictures();
  ASSERT_GE(before.size(), 5u);
  // The first picture is an IDR picture: key bit on every packet, first-packet bit on the first.
  ASSERT_FALSE(before[0].props.empty());
  EXPECT_TRUE(HasIdr(before[0].au));
  for (size_t i = 0; i < before[0].props.size(); ++i) {
    const FrameProperty fp = DecodeFrameProperty(before[0].props[i]);
    EXPECT_TRUE(fp.key_frame);
    EXPECT_EQ(fp.first_packet, i == 0);
    EXPECT_EQ(fp.width_units, 80);  // 1280 / 16
    EXPECT_EQ(fp.aspect_numerator, 16);
  }
  const Picture& delta = before.back();
  EXPECT_FALSE(HasIdr(delta.au));
  EXPECT_FALSE(DecodeFrameProperty(delta.props[0]).key_frame);

  uint8_t pli[64];
  const size_t n = BuildPli(0x12345678, kSsrc, pli, sizeof(pli));
  ASSERT_GT(n, 0u);
  ASSERT_EQ(network_->ReceivedRTCPPacket(channel_, pli, n), 0);
  FeedPictures(10);

  std::vector<Picture> after = transport_.Pictures();
  ASSERT_GT(after.size(), before.size());
  int idr_after_pli = 0;
  for (size_t i = before.size(); i < after.size(); ++i) {
    if (!HasIdr(after[i].au)) continue;
    ++idr_after_pli;
    for (uint32_t prop : after[i].props) EXPECT_TRUE(prop & (1u << 15));
  }
  EXPECT_GE(idr_after_pli, 1);
}

TEST_F(ViEEncoderTest, InterfaceRefusals) {
  ViEExternalCapture* other = nullptr;
  int other_id = -1;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(other_id, other), 0);
  EXPECT_NE(other_id, capture_id_);
  EXPECT_EQ(capture_->ConnectCaptureDevice(other_id, channel_), -1);  // already connected
  EXPECT_EQ(capture_->ConnectCaptureDevice(other_id, 99), -1);
  EXPECT_EQ(capture_->ConnectCaptureDevice(4242, channel_), -1);
  EXPECT_EQ(capture_->ReleaseCaptureDevice(other_id), 0);
  EXPECT_EQ(capture_->ReleaseCaptureDevice(other_id), -1);
  EXPECT_EQ(capture_->DisconnectCaptureDevice(99), -1);
  EXPECT_EQ(codec_->SetAllowAdjustVideoExperience(99, true, false), -1);
  EXPECT_EQ(codec_->SetVideoAdjustStrategy(channel_, 7), -1);
  VideoCodec codec;
  EXPECT_EQ(codec_->GetCodec(200, codec), -1);
  ASSERT_EQ(codec_->GetSendCodec(channel_, codec), 0);
  EXPECT_EQ(codec.width, 1280);
  // Bad input at the capture input: wrong type, short buffer, zero size.
  std::vector<uint8_t> small(100);
  EXPECT_EQ(input_->IncomingFrame(small.data(), small.size(), 64, 64, kVideoI420), -1);
  EXPECT_EQ(input_->IncomingFrame(small.data(), small.size(), 8, 8, kVideoYUY2), -1);
  EXPECT_EQ(input_->IncomingFrame(small.data(), small.size(), 0, 8, kVideoI420), -1);
}

// A quiet machine for the CPU brake.
class IdleCpu : public CpuTimesSource {
 public:
  int NumberOfProcessors() override { return 4; }
  bool ReadTimes(uint64_t* busy, uint64_t* total) override {
    *busy = (t_ += 100) / 10;
    *total = t_;
    return true;
  }

 private:
  uint64_t t_ = 0;
};

// Network reports through the gate to the coding module and the RTP module's target, on a
// simulated clock.
TEST(ViEEncoderNetworkTest, ReportsReachTheEncoderAndTheRtpTargetOnlyThroughTheGate) {
  SimulatedClock clock(100000);
  ViEChannel channel(0, &clock);
  IdleCpu cpu;
  ViEEncoder encoder(&channel, &clock, &cpu);
  VideoCodec codec;
  ASSERT_TRUE(GetVideoCodec(0, &codec));
  codec = Profile720p(codec);
  codec.width = 1920;  // the 1080p profile
  codec.height = 1080;
  codec.startBitrate = 1600;
  codec.minBitrate = 1000;
  codec.maxFramerate = 18;
  ASSERT_EQ(channel.SetSendCodec(codec), 0);
  ASSERT_EQ(encoder.SetEncoder(codec), 0);
  encoder.SetAllowAdjustVideoExperience(true, false);
  encoder.SetVideoAdjustStrategy(0);
  const uint32_t rtp_target = channel.rtp_sender()->TargetSendBitrate();

  // Within the first 5 s a report without rising loss only fills the history.
  clock.AdvanceTimeMilliseconds(1000);
  encoder.OnNetworkChanged(1760000, 0, 100);
  EXPECT_EQ(channel.rtp_sender()->TargetSendBitrate(), rtp_target);
  EXPECT_EQ(encoder.coding_module()->current_bitrate_bps(), 1600000u);

  // 30/256 loss steps the target down by 110000: the encoder gets 1650000, the RTP module 1.1 x.
  clock.AdvanceTimeMilliseconds(5000);
  encoder.OnNetworkChanged(1760000, 30, 100);
  EXPECT_EQ(encoder.target_bitrate_bps(), 1650000u);
  EXPECT_EQ(encoder.coding_module()->current_bitrate_bps(), 1650000u);
  EXPECT_EQ(encoder.coding_module()->encoder()->bitrate_kbps(), 1650u);
  EXPECT_EQ(channel.rtp_sender()->TargetSendBitrate(), 1815000u);

  // 50 ms later: ignored.
  clock.AdvanceTimeMilliseconds(50);
  encoder.OnNetworkChanged(800000, 200, 100);
  EXPECT_EQ(encoder.target_bitrate_bps(), 1650000u);
  EXPECT_EQ(channel.rtp_sender()->TargetSendBitrate(), 1815000u);
}

// Stands between the capture input and the encoder side: counts deliveries and keeps every
// frame rate the capture input reads back (R).
class WatchedEncoderSide : public ViEFrameCallback {
 public:
  explicit WatchedEncoderSide(ViEEncoder* encoder) : encoder_(encoder) {}
  void DeliverFrame(const I420Frame& frame) override {
    encoder_->DeliverFrame(frame);
    ++delivered;
  }
  int GetCurrentEncodingFrameRate() override {
    const int r = encoder_->GetCurrentEncodingFrameRate();
    lowest_read = std::min(lowest_read.load(), r);
    return r;
  }
  void ProcessPeriodic() override { encoder_->ProcessPeriodic(); }
  std::atomic<int> delivered{0};
  std::atomic<int> lowest_read{1000};

 private:
  ViEEncoder* encoder_;
};

// Under a constant load and no rate update from the network side, the CPU brake runs for 40 s
// of simulated time (the capture thread runs it after each picture): the capture input keeps
// reading one picture a second at the lowest and keeps letting that many through.
TEST(ViEEncoderCpuBrakeTest, BusyMachineKeepsOnePictureASecondAtTheCaptureInput) {
  SimulatedClock clock(100000);
  ViEChannel channel(0, &clock);
  FakeCpuTimes cpu(2, 0.9);  // a busy machine
  ViEEncoder encoder(&channel, &clock, &cpu);
  VideoCodec codec;
  ASSERT_TRUE(GetVideoCodec(0, &codec));
  codec = Profile720p(codec);
  codec.width = 160;  // small pictures: the brake does not depend on the size
  codec.height = 90;
  ASSERT_EQ(encoder.SetEncoder(codec), 0);
  WatchedEncoderSide side(&encoder);
  ViECapturer input(1, &clock);
  input.RegisterFrameCallback(&side);
  ASSERT_EQ(input.Start(), 0);

  std::vector<uint8_t> picture(I420Frame::PackedSize(160, 90), 100);
  int kept_last_10_s = 0;
  for (int i = 0; i < 40 * 50; ++i) {  // 40 s at 50 pictures a second
    clock.AdvanceTimeMilliseconds(20);
    const int before = side.delivered.load();
    const int r = input.IncomingFrame(picture.data(), picture.size(), 160, 90, kVideoI420);
    ASSERT_GE(r, 0);
    if (r != 0) continue;
    if (i >= 30 * 50) ++kept_last_10_s;
    // Each kept picture is delivered before the clock moves on.
    for (int w = 0; w < 5000 && side.delivered.load() == before; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(side.delivered.load(), before);
  }
  input.Stop();
  input.RegisterFrameCallback(nullptr);

  EXPECT_EQ(input.current_encoding_frame_rate(), 1);
  EXPECT_EQ(side.lowest_read.load(), 1) << "the capture input read a frame rate of 0";
  EXPECT_EQ(encoder.coding_module()->media_optimization()->ladder_frame_rate(), 1);
  EXPECT_GE(kept_last_10_s, 9);
  EXPECT_LE(kept_last_10_s, 11);
}

}  // namespace
}  // namespace engine
