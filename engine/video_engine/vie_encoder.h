// ViEEncoder: the encoder side of one channel - frame preprocessor, coding module (OpenH264
// wrapper, media optimisation, experience ladder, CPU brake) and the network gate.
//
// Pictures arrive from the connected capture device on "ViECaptureThread" (DeliverFrame), are
// brought to the target size, encoded, and handed to the channel's send entry. Network reports
// arrive from the channel (OnNetworkChanged): the gate decides whether to act, the coding module
// sets the encoder's rates, and the pacer and RTP module get 1.1 x the result.
//
// Ownership: the channel owns its ViEEncoder (ViEChannel::SetEncoder); ForChannel creates it on
// first use. The encoder keeps a plain pointer to its channel, which outlives it.
// Threads:
//   SetEncoder, SetAllowAdjustVideoExperience, SetVideoAdjustStrategy, EnableCrop: the set-up
//       thread, before pictures flow.
//   DeliverFrame, GetCurrentEncodingFrameRate, ProcessPeriodic, OnSourceUnchanged:
//       "ViECaptureThread". PictureWanted: any thread.
//   OnNetworkChanged, OnReceivedIntraFrameRequest: the channel's socket thread.
//   NeedResponseNetworkChange and ProbeRemoteBandwidth run under the gate's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/capture/vie_frame_callback.h"
#include "engine/codecs/encoded_image.h"
#include "engine/video_coding/video_coding_module.h"
#include "engine/video_engine/channel_encoder.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/vie_channel.h"
#include "engine/video_engine/vie_encoder_network_gate.h"
#include "engine/video_processing/vpm_frame_preprocessor.h"

namespace engine {

class ViEEncoder : public ChannelEncoder,
                   public ViEFrameCallback,
                   private EncodedImageCallback,
                   private VCMQMSettingsCallback {
 public:
  // `channel` and `clock` must outlive the encoder; `cpu_times` null means /proc/stat, otherwise
  // not owned and must outlive the encoder.
  ViEEncoder(ViEChannel* channel, Clock* clock, CpuTimesSource* cpu_times = nullptr);
  ~ViEEncoder() override;

  // The channel's encoder, created and handed to the channel when it has none. Set-up thread.
  static ViEEncoder* ForChannel(ViEChannel* channel, Clock* clock);

  // Initialises the encoder, the gate and the preprocessor's target for `codec`.
  int32_t SetEncoder(const VideoCodec& codec);
  bool GetEncoder(VideoCodec* codec) const;
  void SetAllowAdjustVideoExperience(bool allow_first, bool allow_second);
  int SetVideoAdjustStrategy(int strategy);
  void EnableCrop(bool enable);

  // ViEFrameCallback.
  void DeliverFrame(const I420Frame& frame) override;
  int GetCurrentEncodingFrameRate() override;
  void ProcessPeriodic() override;
  bool PictureWanted() override;
  void OnSourceUnchanged(int64_t time_ms) override;

  // ChannelEncoder.
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t rtt_ms) override;
  void OnReceivedIntraFrameRequest() override;

  bool NeedResponseNetworkChange(uint32_t& bitrate, uint8_t& fraction_lost, uint32_t& rtt);
  uint32_t ProbeRemoteBandwidth(uint32_t bitrate);
  // The ladder's new frame rate and size for the preprocessor; -1 when any is 0.
  int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) override;

  VideoCodingModule* coding_module() { return &vcm_; }
  VPMFramePreprocessor* preprocessor() { return &vpm_; }
  uint32_t target_bitrate_bps();

 private:
  int32_t Encoded(const EncodedImage& image) override;

  ViEChannel* const channel_;
  Clock* const clock_;
  VPMFramePreprocessor vpm_;
  VideoCodingModule vcm_;
  std::mutex gate_lock_;
  EncoderNetworkGate gate_;
  std::atomic<bool> codec_set_{false};
  std::atomic<uint8_t> payload_type_{0};
};

}  // namespace engine
