/*
 * Turns each network rate estimate into a video bitrate for the encoder, and tracks what the
 * encoder really sent. UpdateWithEncodedData appends each picture's size and time to a deque,
 * which the Locked helpers purge to one second and turn into bit/s and pictures/s. SetTargetRates
 * caps the target, takes off protection overhead and runs the ladder. A step the ladder accepts
 * goes through VideoExperienceUpdate into the stored frame rate and size, and on to the quality
 * callback. The recursive lock lets SetTargetRates call VideoExperienceUpdate while already
 * holding it.
 */
#include "engine/video_coding/vcm_media_optimization.h"

#include <algorithm>
#include <cmath>

#include "engine/video_engine/trace.h"
#include "mmpcommon/sdk_log.h"

namespace engine {

VCMMediaOptimization::VCMMediaOptimization(Clock* clock) : clock_(clock) {}

void VCMMediaOptimization::SetEncodingData(const VideoCodec& codec) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The codec's maxBitrate is in kbit/s, but max_bit_rate_ is in bit/s; 0 leaves the target
  // uncapped in SetTargetRates.
  max_bit_rate_ = codec.maxBitrate * 1000;
  frame_rate_ = codec.maxFramerate;
  codec_width_ = codec.width;
  codec_height_ = codec.height;
  ladder_.SetCodec(codec.mode, static_cast<int>(codec.minBitrate),
                   static_cast<int>(codec.maxBitrate), codec.width, codec.height,
                   codec.maxFramerate);
  encoded_.clear();
}

void VCMMediaOptimization::RegisterQMCallback(VCMQMSettingsCallback* callback) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  qm_callback_ = callback;
}

void VCMMediaOptimization::SetProtectionSource(std::function<ProtectionRates()> source) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  protection_source_ = std::move(source);
}

void VCMMediaOptimization::PurgeOld(int64_t now_ms) {
  // Samples exactly kRateWindowMs old are kept, and only older ones are dropped.
  while (!encoded_.empty() && now_ms - encoded_.front().time_ms > kRateWindowMs)
    encoded_.pop_front();
}

uint32_t VCMMediaOptimization::SentBitrateLocked(int64_t now_ms) {
  PurgeOld(now_ms);
  uint64_t bytes = 0;
  for (const EncodedSample& s : encoded_) bytes += s.bytes;
  // Bytes are divided by the fixed 1000 ms window even when fewer samples exist. Example: 30
  // pictures of 2500 bytes give 75000 * 8 * 1000 / 1000 = 600000 bit/s.
  return static_cast<uint32_t>(bytes * 8 * 1000 / kRateWindowMs);
}

float VCMMediaOptimization::SentFrameRateLocked(int64_t now_ms) {
  PurgeOld(now_ms);
  // Because the window is one second long, the picture count in it is the frame rate.
  return static_cast<float>(encoded_.size()) * 1000.0f / kRateWindowMs;
}

void VCMMediaOptimization::UpdateWithEncodedData(size_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int64_t now = clock_->TimeInMilliseconds();
  encoded_.push_back({now, length});
  PurgeOld(now);
}

uint32_t VCMMediaOptimization::SentBitrateBps() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return SentBitrateLocked(clock_->TimeInMilliseconds());
}

float VCMMediaOptimization::SentFrameRate() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return SentFrameRateLocked(clock_->TimeInMilliseconds());
}

uint32_t VCMMediaOptimization::SetTargetRates(uint32_t target_bps, uint8_t* fraction_lost,
                                              int64_t rtt_ms) {
  static const char kName[] = "webrtc::media_optimization::VCMMediaOptimization::SetTargetRates";
  SDK_LOGT(kSdkLogVerbose, "mmpc_rte", "%s entry. targetBR %u fractionLost %u rtt %u", kName,
           target_bps, *fraction_lost, static_cast<unsigned>(rtt_ms));
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int64_t now = clock_->TimeInMilliseconds();
  if (max_bit_rate_ > 0) target_bps = std::min(target_bps, max_bit_rate_);

  const uint32_t sent_bps = SentBitrateLocked(now);
  const float sent_fps = SentFrameRateLocked(now);
  const ProtectionRates protection = protection_source_ ? protection_source_() : ProtectionRates();
  // NACK plus FEC is summed in 64 bits and capped at half the target, so the video keeps at least
  // half. Example: a 200000 target with 50000 NACK and 100000 FEC gives an overhead of 100000 and
  // a video target of 100000.
  const uint32_t overhead = std::min<uint64_t>(
      static_cast<uint64_t>(protection.nack_bps) + protection.fec_bps, target_bps / 2);
  SDK_LOGT_INFO("mmpc_rte",
                "%s(targetBR %u fractionLost %u rtt %u), Sent video %u bps, nack %u bps, fec %u "
                "bps(k: %d, d: %d), actural framerate %.2f fps",
                kName, target_bps, *fraction_lost, static_cast<unsigned>(rtt_ms), sent_bps,
                protection.nack_bps, protection.fec_bps, 0, 0, sent_fps);
  uint32_t video_target = target_bps - overhead;

  // source_unchanged_ms_ starts at -1, so this skip applies only after OnSourceUnchanged has been
  // called, and only for kRateWindowMs after the time it was given.
  if (source_unchanged_ms_ >= 0 && now - source_unchanged_ms_ < kRateWindowMs) {
    SDK_LOGT(kSdkLogVerbose, "mmpc_rte", "%s screen unchanged within the last %lld ms: no ladder step",
             kName, static_cast<long long>(kRateWindowMs));
    return video_target;
  }
  VideoExperienceData data;
  // The ladder works in whole kbit/s, rounded to the nearest value: 149500 bit/s becomes 150.
  const int target_kbps = static_cast<int>(std::lround(video_target / 1000.0));
  const int sent_kbps = static_cast<int>(std::lround(sent_bps / 1000.0));
  // The ladder's bitrate replaces the video target only when the ladder took a step and that step
  // changed the frame rate or the size. Otherwise the overhead-reduced target stands.
  if (ladder_.Update(&data, target_kbps, sent_kbps, *fraction_lost, sent_fps) &&
      VideoExperienceUpdate(data)) {
    video_target = static_cast<uint32_t>(data.bitrate) * 1000;
  }
  return video_target;
}

bool VCMMediaOptimization::VideoExperienceUpdate(const VideoExperienceData& data) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!data.changed && !data.size_changed) return false;
  const uint16_t old_w = codec_width_, old_h = codec_height_;
  const uint32_t old_fps = frame_rate_;
  if (data.changed) frame_rate_ = static_cast<uint32_t>(std::max(data.frame_rate, 0));
  if (data.size_changed) {
    codec_width_ = data.width;
    codec_height_ = data.height;
  }
  SDK_LOG_STREAM(kSdkLogInfo, "mmpc_rte")
      << "webrtc::media_optimization::VCMMediaOptimization::VideoExperienceUpdate"
      << "() Update VideoExperience, change from (" << old_w << "x" << old_h << "@" << old_fps
      << "Hz) to (" << codec_width_ << "x" << codec_height_ << "@" << frame_rate_ << "Hz)";
  // The callback runs under this lock, and when the call comes from SetTargetRates, also under the
  // caller's lock.
  if (qm_callback_ != nullptr)
    qm_callback_->SetVideoQMSettings(frame_rate_, codec_width_, codec_height_);
  return true;
}

void VCMMediaOptimization::OnSourceUnchanged(int64_t time_ms) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  source_unchanged_ms_ = time_ms;
}

uint32_t VCMMediaOptimization::frame_rate() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return frame_rate_;
}

void VCMMediaOptimization::set_ladder_frame_rate(int frame_rate) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The CPU brake calls this so that the ladder's next step starts from the braked rate.
  ladder_.set_current_frame_rate(frame_rate);
}

int VCMMediaOptimization::ladder_frame_rate() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ladder_.current_frame_rate();
}

void VCMMediaOptimization::SetAllowAdjustVideoExperience(bool allow_first, bool allow_second) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ladder_.SetAllowAdjustVideoExperience(allow_first, allow_second);
}

int VCMMediaOptimization::SetVideoAdjustStrategy(int strategy) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ladder_.SetVideoAdjustStrategy(strategy);
}

}  // namespace engine
