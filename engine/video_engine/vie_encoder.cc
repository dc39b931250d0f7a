/*
 * Pictures and network reports are acted on only after SetEncoder succeeds: DeliverFrame and
 * OnNetworkChanged both check codec_set_. Encoded pictures go back to the channel with the payload
 * type saved by SetEncoder. Network reports pass the gate under gate_lock_, and the coding
 * module's video target then goes back to the channel's pacer and RTP sender. The constructor
 * gives the media optimisation a source that reads the channel's NACK and FEC rates on demand.
 */
#include "engine/video_engine/vie_encoder.h"

#include <unistd.h>

#include "engine/video_engine/trace.h"
#include "mmpcommon/sdk_log.h"

namespace engine {
namespace {
// Passed to the coding module, with the core count, on every SetEncoder.
constexpr size_t kMaxPayloadSize = 1425;
// Both targets are the coding module's video target times this factor, truncated: 500000 bit/s
// becomes 550000 bit/s for the RTP sender and 550 kbit/s for the pacer.
constexpr double kPacingFactor = 1.1;

// sysconf answers -1 on error, and this code also treats 0 as no answer; both cases fall back to
// one core.
int NumberOfCores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
}  // namespace

ViEEncoder::ViEEncoder(ViEChannel* channel, Clock* clock, CpuTimesSource* cpu_times)
    : channel_(channel), clock_(clock), vcm_(clock, cpu_times) {
  vcm_.RegisterTransportCallback(this);
  vcm_.media_optimization()->RegisterQMCallback(this);
  // The source reads the channel on each call; the channel's video_bps is not passed on.
  vcm_.media_optimization()->SetProtectionSource([this] {
    const SendRates rates = channel_->GetSendRates();
    ProtectionRates protection;
    protection.nack_bps = rates.nack_bps;
    protection.fec_bps = rates.fec_bps;
    return protection;
  });
}

// Unregistering leaves the coding module, which is destroyed after this body, holding no callback
// pointer to this object.
ViEEncoder::~ViEEncoder() {
  vcm_.RegisterTransportCallback(nullptr);
  vcm_.media_optimization()->RegisterQMCallback(nullptr);
}

ViEEncoder* ViEEncoder::ForChannel(ViEChannel* channel, Clock* clock) {
  if (channel == nullptr) return nullptr;
  ViEEncoder* encoder = dynamic_cast<ViEEncoder*>(channel->encoder());
  // A channel that already holds an encoder of another type keeps it, and the answer is null.
  if (encoder != nullptr || channel->encoder() != nullptr) return encoder;
  std::unique_ptr<ViEEncoder> created(new ViEEncoder(channel, clock));
  encoder = created.get();
  channel->SetEncoder(std::move(created));
  return encoder;
}

int32_t ViEEncoder::SetEncoder(const VideoCodec& codec) {
  const int32_t ret = vcm_.RegisterSendCodec(codec, NumberOfCores(), kMaxPayloadSize);
  // On failure the gate, preprocessor target, payload type and codec_set_ all stay as they were.
  if (ret != 0) return -1;
  {
    // The socket thread reads the gate through OnNetworkChanged, so the gate is reset under the
    // same lock.
    std::lock_guard<std::mutex> guard(gate_lock_);
    gate_.SetCodec(codec.mode, codec.startBitrate, codec.minBitrate, codec.maxBitrate);
    gate_.SetEncoderStartTime(clock_->TimeInMilliseconds());
  }
  vpm_.SetTargetResolution(codec.width, codec.height, codec.maxFramerate);
  // The payload type is stored before codec_set_. A thread that sees codec_set_ true therefore
  // also sees this payload type.
  payload_type_.store(codec.plType);
  codec_set_.store(true);
  return 0;
}

bool ViEEncoder::GetEncoder(VideoCodec* codec) const {
  return vcm_.send_codec(codec);
}

void ViEEncoder::SetAllowAdjustVideoExperience(bool allow_first, bool allow_second) {
  vcm_.media_optimization()->SetAllowAdjustVideoExperience(allow_first, allow_second);
}

int ViEEncoder::SetVideoAdjustStrategy(int strategy) {
  return vcm_.media_optimization()->SetVideoAdjustStrategy(strategy);
}

void ViEEncoder::EnableCrop(bool enable) {
  vpm_.EnableCrop(enable);
}

void ViEEncoder::DeliverFrame(const I420Frame& frame) {
  if (!codec_set_.load()) return;
  const I420Frame* processed = nullptr;
  // When processed stays null the preprocessor left the picture as is, and the original is
  // encoded.
  if (vpm_.PreprocessFrame(frame, &processed) != 0) return;  // logged; the next one is tried
  vcm_.AddVideoFrame(processed != nullptr ? *processed : frame);
}

int ViEEncoder::GetCurrentEncodingFrameRate() {
  return vcm_.GetCurrentEncodingFrameRate();
}

void ViEEncoder::ProcessPeriodic() {
  vcm_.Process();
}

bool ViEEncoder::PictureWanted() {
  return vcm_.picture_wanted();
}

void ViEEncoder::OnSourceUnchanged(int64_t time_ms) {
  vcm_.media_optimization()->OnSourceUnchanged(time_ms);
}

int32_t ViEEncoder::Encoded(const EncodedImage& image) {
  // Only the size is filled in; every other header field keeps its default.
  RTPVideoHeader header;
  header.width = image.width;
  header.height = image.height;
  // The channel's -1 for a refused picture (for example while not sending) goes back to the coding
  // module.
  return channel_->SendEncodedFrame(image.frame_type, payload_type_.load(), image.timestamp,
                                    image.capture_time_ms, image.buffer, image.length, header);
}

void ViEEncoder::OnReceivedIntraFrameRequest() {
  vcm_.IntraFrameRequest();
}

// The gate may rewrite all three values in place; the caller continues with the rewritten ones.
bool ViEEncoder::NeedResponseNetworkChange(uint32_t& bitrate, uint8_t& fraction_lost,
                                           uint32_t& rtt) {
  std::lock_guard<std::mutex> guard(gate_lock_);
  return gate_.NeedResponseNetworkChange(clock_->TimeInMilliseconds(), &bitrate, &fraction_lost,
                                         &rtt);
}

uint32_t ViEEncoder::ProbeRemoteBandwidth(uint32_t bitrate) {
  std::lock_guard<std::mutex> guard(gate_lock_);
  return gate_.ProbeRemoteBandwidth(bitrate);
}

uint32_t ViEEncoder::target_bitrate_bps() {
  std::lock_guard<std::mutex> guard(gate_lock_);
  return gate_.target_bitrate();
}

void ViEEncoder::OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t rtt_ms) {
  // The log runs before the codec_set_ check and takes gate_lock_ through target_bitrate_bps.
  SDK_LOGT_INFO("mmpc_rte",
                "%s(bitrate_bps: %u, fraction_lost: %u, rtt_ms: %u, target_bitrate_bps_ %u",
                "webrtc::ViEEncoder::OnNetworkChanged", bitrate_bps, fraction_lost,
                static_cast<unsigned>(rtt_ms), target_bitrate_bps());
  if (!codec_set_.load()) return;
  uint32_t bitrate = bitrate_bps;
  uint8_t loss = fraction_lost;
  // A round trip of zero or below, such as -1 for an unknown round trip, reaches the gate as 0.
  uint32_t rtt = rtt_ms > 0 ? static_cast<uint32_t>(rtt_ms) : 0;
  if (!NeedResponseNetworkChange(bitrate, loss, rtt)) return;
  uint32_t video_target = 0;
  // If the gate declines or the coding module fails, the pacer and RTP targets keep their earlier
  // values.
  if (vcm_.SetChannelParameters(bitrate, loss, rtt, &video_target) != 0) return;
  channel_->SetPacerTargetBitrate(static_cast<uint32_t>(kPacingFactor * video_target / 1000));
  channel_->SetTargetSendBitrate(static_cast<uint32_t>(kPacingFactor * video_target));
}

int32_t ViEEncoder::SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) {
  // The preprocessor takes the size first and the frame rate last.
  return vpm_.SetTargetResolution(width, height, frame_rate);
}

}  // namespace engine
