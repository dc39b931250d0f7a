/*
 * Drives the OpenH264 encoder together with the rate logic that feeds it. Pictures go in through
 * AddVideoFrame and come back through the private Encoded callback, which adds them to the media
 * optimisation's sent-rate samples and then passes them to the transport. Network reports reach
 * SetChannelParameters, and ApplyRates hands its result to the encoder, storing the atomic current
 * pair if the encoder accepts it. Process runs the CPU brake for screen-sharing codecs.
 */
#include "engine/video_coding/video_coding_module.h"

#include <algorithm>

#include "mmpcommon/sdk_log.h"

namespace engine {

// own_cpu_times_ is declared before cpu_sampler_, so it already exists when the sampler receives
// its pointer. When the caller supplies a source, it stays null.
VideoCodingModule::VideoCodingModule(Clock* clock, CpuTimesSource* cpu_times)
    : clock_(clock),
      own_cpu_times_(cpu_times == nullptr ? new ProcStatCpuTimes() : nullptr),
      cpu_sampler_(cpu_times != nullptr ? cpu_times : own_cpu_times_.get()),
      media_opt_(clock),
      last_cpu_check_ms_(clock->TimeInMilliseconds()) {
  encoder_.RegisterEncodeCompleteCallback(this);
}

VideoCodingModule::~VideoCodingModule() {
  encoder_.Release();
}

int32_t VideoCodingModule::RegisterSendCodec(const VideoCodec& codec, int number_of_cores,
                                             size_t max_payload) {
  std::lock_guard<std::mutex> guard(lock_);
  // Any previous encoder session is released before the new one starts. On failure, the stored
  // codec and rates are left unchanged.
  encoder_.Release();
  const int ret = encoder_.InitEncode(codec, number_of_cores, max_payload);
  if (ret != 0) {
    SDK_LOGT_ERR("mmpc_rte", "Failed to initialize the encoder: %d", ret);
    return ret;
  }
  codec_ = codec;
  codec_registered_ = true;
  media_opt_.SetEncodingData(codec);
  // startBitrate is in kbit/s. The current pair starts at it and at the codec's maximum frame
  // rate.
  current_bitrate_bps_.store(codec.startBitrate * 1000);
  current_frame_rate_.store(codec.maxFramerate);
  if (codec.mode == kScreensharing) {
    // Takes the first load reading, so the brake's first GetSystemLoad already has a previous
    // pair.
    cpu_sampler_.Init(clock_->TimeInMilliseconds());
    cpu_brake_armed_ = true;
  } else {
    cpu_brake_armed_ = false;
  }
  return 0;
}

bool VideoCodingModule::send_codec(VideoCodec* codec) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!codec_registered_) return false;
  *codec = codec_;
  return true;
}

void VideoCodingModule::RegisterTransportCallback(EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> guard(lock_);
  transport_ = callback;
}

int32_t VideoCodingModule::AddVideoFrame(const I420Frame& frame) {
  FrameType type = kVideoFrameDelta;
  if (key_frame_requested_.exchange(false)) type = kVideoFrameKey;
  // Reset so that only an Encoded call for this picture can set it again.
  emitted_ = false;
  const int ret = encoder_.Encode(frame, kVideoI420, &type, 1);
  if (ret < 0) SDK_LOGT_ERR("mmpc_rte", "Failed to encode frame: %d", ret);
  // A requested key frame must not be lost with a failed or skipped picture.
  if (type == kVideoFrameKey && !emitted_) key_frame_requested_.store(true);
  // A skipped picture keeps picture_wanted true until a picture goes out.
  last_skipped_.store(!emitted_);
  return ret;
}

int32_t VideoCodingModule::Encoded(const EncodedImage& image) {
  emitted_ = true;
  media_opt_.UpdateWithEncodedData(image.length);
  // The transport is set before pictures flow and never changes while they do.
  return transport_ != nullptr ? transport_->Encoded(image) : 0;
}

void VideoCodingModule::ApplyRates(uint32_t bitrate_bps, uint32_t frame_rate, int* result) {
  *result = encoder_.SetRates((bitrate_bps + 500) / 1000, frame_rate);
  // The rate is rounded to the nearest kbit/s before this check: 1499 bit/s gives 1 and 1500 gives
  // 2. A negative answer keeps the previous pair.
  if (*result >= 0) {
    current_bitrate_bps_.store(bitrate_bps);
    current_frame_rate_.store(static_cast<int>(frame_rate));
  }
}

int32_t VideoCodingModule::SetChannelParameters(uint32_t target_bps, uint8_t fraction_lost,
                                                int64_t rtt_ms, uint32_t* video_target_bps) {
  std::lock_guard<std::mutex> guard(lock_);
  // SetTargetRates receives a pointer to this by-value copy of fraction_lost.
  const uint32_t video_target = media_opt_.SetTargetRates(target_bps, &fraction_lost, rtt_ms);
  int result = 0;
  ApplyRates(video_target, media_opt_.frame_rate(), &result);
  if (result < 0) return result;
  *video_target_bps = video_target;
  return 0;
}

void VideoCodingModule::Process() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!cpu_brake_armed_) return;
  const int64_t now = clock_->TimeInMilliseconds();
  if (now - last_cpu_check_ms_ < kCpuCheckPeriodMs) return;
  last_cpu_check_ms_ = now;
  // Checks are 2000 ms apart, longer than the sampler's 950 ms reuse, so each check gets a fresh
  // reading.
  const float load = cpu_sampler_.GetSystemLoad(now);
  const float ratio = load / static_cast<float>(cpu_sampler_.processors());
  // Example: a load of 2.4 on 4 processors gives a ratio of 0.6, which is under 0.8, so no brake.
  if (ratio < kCpuBrakeRatio) return;
  const int current = current_frame_rate_.load();
  // The brake stops at the encoder's own lowest rate, one picture a second: below it the capture
  // input would let no picture through, not even the unchanged screen's once-a-second repeat,
  // and a box that sends no reports (so no rate update lifts the brake) would see the stream end.
  const int new_frame_rate =
      std::max(kCpuBrakeMinFrameRate, static_cast<int>(current * kCpuBrakeFactor));
  // Example: 15 frames/s becomes 12 and 2 becomes 1; at 1 the result equals current, so nothing
  // changes.
  if (new_frame_rate >= current) return;
  int result = 0;
  ApplyRates(current_bitrate_bps_.load(), static_cast<uint32_t>(new_frame_rate), &result);
  media_opt_.set_ladder_frame_rate(new_frame_rate);
  SDK_LOGT_WARN("mmpc_rte", "cpu_load=%f,reduce encoder frameRate to %d", ratio, new_frame_rate);
}

}  // namespace engine
