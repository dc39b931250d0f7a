// VCMMediaOptimization: turns each network estimate into the encoder's bitrate and frame rate.
//
// It measures what the encoder actually sent (bitrate S and frame rate F over the last second),
// takes the retransmission and FEC share off the target (at most half of it), and runs the
// experience ladder, whose accepted step sets the frame rate and the video target. An accepted
// step is handed to the quality callback (the encoder side's SetVideoQMSettings).
//
// The screen source hands over only pictures that changed. While it has skipped an unchanged
// screen within the measuring window, S and F say how much the screen changed, not what the
// network or the processor allow, so the ladder takes no step (the current rates stay).
//
// Threads: SetTargetRates runs on the network-report path under the coding module's lock;
// UpdateWithEncodedData on the encoder thread; the frame rate is read from both. An internal lock
// guards every member; no other lock is taken while holding it except the quality callback's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/video_coding/vcm_video_experience.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/video_codec.h"

namespace engine {

class VCMQMSettingsCallback {
 public:
  virtual ~VCMQMSettingsCallback() = default;
  // New frame rate and picture size for the frame preprocessor.
  virtual int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) = 0;
};

// NACK and FEC bit/s sent over the last second.
struct ProtectionRates {
  uint32_t nack_bps = 0;
  uint32_t fec_bps = 0;
};

class VCMMediaOptimization {
 public:
  static constexpr int64_t kRateWindowMs = 1000;

  explicit VCMMediaOptimization(Clock* clock);

  void SetEncodingData(const VideoCodec& codec);
  // Not owned; must outlive the media optimisation's use of it.
  void RegisterQMCallback(VCMQMSettingsCallback* callback);
  void SetProtectionSource(std::function<ProtectionRates()> source);

  // Answers the video target in bit/s for the encoder.
  uint32_t SetTargetRates(uint32_t target_bps, uint8_t* fraction_lost, int64_t rtt_ms);
  bool VideoExperienceUpdate(const VideoExperienceData& data);

  // One encoded picture left the encoder.
  void UpdateWithEncodedData(size_t length);
  // The source last skipped an unchanged screen at `time_ms` (any thread).
  void OnSourceUnchanged(int64_t time_ms);
  uint32_t SentBitrateBps();
  float SentFrameRate();

  uint32_t frame_rate();
  void set_ladder_frame_rate(int frame_rate);
  // Ladder settings (proxy thread, before sending).
  void SetAllowAdjustVideoExperience(bool allow_first, bool allow_second);
  int SetVideoAdjustStrategy(int strategy);
  int ladder_frame_rate();

 private:
  void PurgeOld(int64_t now_ms);
  uint32_t SentBitrateLocked(int64_t now_ms);
  float SentFrameRateLocked(int64_t now_ms);

  Clock* const clock_;
  std::recursive_mutex lock_;
  VCMVideoExperience ladder_;
  VCMQMSettingsCallback* qm_callback_ = nullptr;
  std::function<ProtectionRates()> protection_source_;
  uint32_t max_bit_rate_ = 0;  // bit/s
  uint32_t frame_rate_ = 0;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  struct EncodedSample {
    int64_t time_ms;
    size_t bytes;
  };
  std::deque<EncodedSample> encoded_;
  int64_t source_unchanged_ms_ = -1;
};

}  // namespace engine
