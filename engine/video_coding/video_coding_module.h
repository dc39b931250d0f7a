// VideoCodingModule: the encoder side's coding module - the OpenH264 wrapper, the media
// optimisation with its experience ladder, the current rate pair and the CPU brake.
//
// No picture is dropped to hold the bitrate (there is no frame dropper before the encoder) and no
// periodic key frame is forced: key frames come from the encoder's intra period and from
// IntraFrameRequest. Every rate update hands the encoder (target + 500) / 1000 kbit/s with the
// media optimisation's frame rate; the accepted pair becomes current, and its frame rate is what
// the capture input decimates to.
//
// Threads:
//   RegisterSendCodec, Register*: set-up thread, before pictures flow.
//   AddVideoFrame, Process: the engine's capture thread.
//   SetChannelParameters: the network-report thread.
//   IntraFrameRequest, picture_wanted, GetCurrentEncodingFrameRate: any thread.
// SetChannelParameters and the CPU brake run under the module's lock; the encoder has its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/codecs/encoded_image.h"
#include "engine/codecs/openh264_encoder_impl.h"
#include "engine/video_coding/cpu_load_sampler.h"
#include "engine/video_coding/vcm_media_optimization.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/video_codec.h"
#include "engine/video_processing/i420_frame.h"

namespace engine {

class VideoCodingModule : private EncodedImageCallback {
 public:
  static constexpr int64_t kCpuCheckPeriodMs = 2000;
  static constexpr float kCpuBrakeRatio = 0.8f;
  static constexpr double kCpuBrakeFactor = 0.8;
  // One picture a second, the lowest rate the encoder takes.
  static constexpr int kCpuBrakeMinFrameRate = 1;

  // `clock` must outlive the module. `cpu_times` null means the system's /proc/stat; otherwise
  // not owned and must outlive the module.
  VideoCodingModule(Clock* clock, CpuTimesSource* cpu_times);
  ~VideoCodingModule() override;

  int32_t RegisterSendCodec(const VideoCodec& codec, int number_of_cores, size_t max_payload);
  bool send_codec(VideoCodec* codec) const;
  // Where encoded pictures go (not owned).
  void RegisterTransportCallback(EncodedImageCallback* callback);
  VCMMediaOptimization* media_optimization() { return &media_opt_; }

  int32_t AddVideoFrame(const I420Frame& frame);
  void IntraFrameRequest() { key_frame_requested_.store(true); }
  // The encoder waits for a picture: a key frame was requested, or its rate control skipped the
  // last picture (it counts pictures, not time, when it drains after a large picture, so a
  // source that sends only changed pictures hands the unchanged one again until one goes out).
  bool picture_wanted() const { return key_frame_requested_.load() || last_skipped_.load(); }

  // Runs the media optimisation and hands the result to the encoder. 0 with `*video_target_bps`
  // set, or the encoder's negative answer.
  int32_t SetChannelParameters(uint32_t target_bps, uint8_t fraction_lost, int64_t rtt_ms,
                               uint32_t* video_target_bps);
  // Periodic processing: the CPU brake every 2000 ms, which takes the frame rate down to one
  // picture a second at the lowest, never to 0.
  void Process();

  int GetCurrentEncodingFrameRate() const { return current_frame_rate_.load(); }
  uint32_t current_bitrate_bps() const { return current_bitrate_bps_.load(); }
  Openh264EncoderImpl* encoder() { return &encoder_; }

 private:
  int32_t Encoded(const EncodedImage& image) override;
  void ApplyRates(uint32_t bitrate_bps, uint32_t frame_rate, int* result);

  Clock* const clock_;
  std::unique_ptr<CpuTimesSource> own_cpu_times_;
  CpuLoadSampler cpu_sampler_;
  mutable std::mutex lock_;
  Openh264EncoderImpl encoder_;
  VCMMediaOptimization media_opt_;
  EncodedImageCallback* transport_ = nullptr;
  VideoCodec codec_;
  bool codec_registered_ = false;
  bool cpu_brake_armed_ = false;
  int64_t last_cpu_check_ms_;
  std::atomic<bool> key_frame_requested_{false};
  std::atomic<bool> last_skipped_{false};
  bool emitted_ = false;  // the capture thread only: the encoder put out the current picture
  std::atomic<int> current_frame_rate_{0};
  std::atomic<uint32_t> current_bitrate_bps_{0};
};

}  // namespace engine
