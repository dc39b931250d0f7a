/*
 * Steps a screen-sharing stream's frame rate and bitrate up or down from the measured sent rates
 * and the packet loss. SetCodec and SetVideoAdjustStrategy set the limits. Update picks the
 * direction from fraction lost: 0 means up, above 12 means down, and anything in between means no
 * step. GoUp_LC or GoDown_LC then compute the new pair and keep it as current. Two counters link
 * the two directions: down-steps at high loss can block later up-steps, and every down-step resets
 * the run of up attempts.
 */
#include "engine/video_coding/vcm_video_experience.h"

#include <algorithm>

#include "engine/video_engine/trace.h"
#include "mmpcommon/sdk_log.h"

namespace engine {
namespace {
constexpr int kScreenSharingMode = 1;
constexpr int kLossFreeMax = 0;
constexpr int kLossToleratedMax = 12;
constexpr int kHighLoss = 25;
constexpr int kHighLossBlocksUp = 5;
constexpr int kUpAttemptsClearHighLoss = 3;
}  // namespace

void VCMVideoExperience::SetAllowAdjustVideoExperience(bool allow_first, bool allow_second) {
  allow_[0] = allow_first;
  allow_[1] = allow_second;
}

int VCMVideoExperience::SetVideoAdjustStrategy(int strategy) {
  switch (strategy) {
    case 0:
      min_frame_rate_ = 8;
      max_frame_rate_ = 25;
      break;
    case 1:
      min_frame_rate_ = 10;
      max_frame_rate_ = 30;
      break;
    // An unknown strategy leaves the frame-rate range as it was, which is 0..0 before any valid
    // call.
    default:
      SDK_LOGT_ERR("mmpc_rte", "%s, invalid video_adjust_strategy:%d",
                   "webrtc::VCMVideoExperience::SetVideoAdjustStrategy", strategy);
      return -1;
  }
  strategy_ = strategy;
  return 0;
}

void VCMVideoExperience::SetCodec(int codec_mode, int min_bitrate_kbps, int max_bitrate_kbps,
                                  int width, int height, int max_frame_rate) {
  codec_mode_ = codec_mode;
  min_bitrate_ = min_bitrate_kbps;
  max_bitrate_ = max_bitrate_kbps;
  current_width_ = width;
  current_height_ = height;
  current_frame_rate_ = max_frame_rate;
  aspect_ = ClassifyAspect(width, height);
}

VCMVideoExperience::AspectClass VCMVideoExperience::ClassifyAspect(int width, int height) {
  // The ratios are compared exactly by cross-multiplying: 1280x720 is 16:9, 640x480 is 4:3 and
  // 352x288 is 11:9.
  if (width * 9 == height * 16) return kAspect16x9;
  if (width * 3 == height * 4) return kAspect4x3;
  if (width * 9 == height * 11) return kAspect11x9;
  return kAspectOther;
}

bool VCMVideoExperience::Update(VideoExperienceData* data, int /*target_kbps*/, int sent_kbps,
                                uint8_t fraction_lost, float sent_fps) {
  if ((!allow_[0] && !allow_[1]) || aspect_ == kAspect11x9) return false;
  if (codec_mode_ != kScreenSharingMode) return false;
  data->bitrate = sent_kbps;
  data->frame_rate = current_frame_rate_;
  data->width = static_cast<uint16_t>(current_width_);
  data->height = static_cast<uint16_t>(current_height_);
  data->changed = false;
  data->size_changed = false;

  bool stepped = false;
  if (fraction_lost <= kLossFreeMax) {
    stepped = GoUp_LC(data, sent_kbps, sent_fps);
  } else if (fraction_lost > kLossToleratedMax) {
    stepped = GoDown_LC(data, sent_kbps, fraction_lost, sent_fps);
  }
  // The bitrate is clamped to the codec limits even when no step was taken.
  data->bitrate = std::min(std::max(data->bitrate, min_bitrate_), max_bitrate_);
  return stepped;
}

bool VCMVideoExperience::GoDown_LC(VideoExperienceData* data, int sent_bitrate,
                                   uint8_t fraction_lost, float sent_frame_rate) {
  up_count_ = 0;
  if (sent_frame_rate < min_frame_rate_) return false;
  if (fraction_lost > kHighLoss) ++high_loss_count_;
  if (sent_bitrate == 0) return false;

  const double s = sent_bitrate;
  // The bitrate drops by half the loss fraction of what was sent. Example: S 500 kbit/s, loss 40,
  // F 15 and current 15 give 500 - int(39.2) = 461 and a frame rate of int(461 / 500 * 15 + 0.5) =
  // 14. Because loss 40 is above 25, high_loss_count_ also grows.
  data->bitrate = sent_bitrate - static_cast<int>(fraction_lost * 0.5 / 255 * s);
  // When the encoder already sends more than one picture below the current rate, the measured rate
  // is used as it is.
  if (sent_frame_rate + 1 < current_frame_rate_) {
    data->frame_rate = static_cast<int>(sent_frame_rate);
  } else {
    // In floating point: an integer bitrate ratio would always be 0 and take every down-step to
    // the minimum frame rate.
    data->frame_rate = static_cast<int>(data->bitrate / s * sent_frame_rate + 0.5);
  }
  data->frame_rate = std::max(data->frame_rate, min_frame_rate_);
  data->bitrate = std::max(data->bitrate, min_bitrate_);

  data->changed = true;
  current_frame_rate_ = data->frame_rate;
  current_width_ = data->width;
  current_height_ = data->height;
  VIE_TRACE(kTraceError,
            "Down_LC: fractionLost:%d, set frameRate:%d, set bitrate:%d, sent_bitrate:%d, "
            "sent_framerate:%d",
            fraction_lost, data->frame_rate, data->bitrate, sent_bitrate,
            static_cast<int>(sent_frame_rate));
  return true;
}

bool VCMVideoExperience::GoUp_LC(VideoExperienceData* data, int sent_bitrate,
                                 float sent_frame_rate) {
  ++up_count_;
  if (up_count_ >= kUpAttemptsClearHighLoss) high_loss_count_ = 0;
  // More than five high-loss down-steps block the first two loss-free runs after a down-step; the
  // third run clears the count.
  if (high_loss_count_ > kHighLossBlocksUp && up_count_ < kUpAttemptsClearHighLoss) return false;
  if (sent_bitrate >= max_bitrate_ || sent_frame_rate >= max_frame_rate_ || sent_frame_rate == 0)
    return false;

  const double s = sent_bitrate;
  const double f = sent_frame_rate;
  // When F is more than three below the current rate, the current rate is kept and the bitrate is
  // scaled to it. Example: F 10, current 20 and S 300 give ((20 - 10) / 10 + 1) * 300 = 600.
  if (f + 3 < current_frame_rate_) {
    data->frame_rate = current_frame_rate_;
    data->bitrate = static_cast<int>(((current_frame_rate_ - f) / f + 1) * s);
  } else {
    // Otherwise the rate rises by the maximum divided by F, rounded. Example: S 310, F 20, current
    // 20 and maximum 25 give 20 + int(1.75) = 21 and a bitrate of int(21 / 20 * 310) = 325.
    data->frame_rate = current_frame_rate_ + static_cast<int>(max_frame_rate_ / f + 0.5);
    data->frame_rate = std::min(data->frame_rate, max_frame_rate_);
    data->bitrate = static_cast<int>(data->frame_rate / f * s);
  }
  // No more than the minimum bitrate's share per frame.
  if (min_frame_rate_ != 0 && data->frame_rate != 0 &&
      data->bitrate / data->frame_rate > min_bitrate_ / min_frame_rate_) {
    // The per-frame shares are compared in integer kbit/s. With a minimum of 80 kbit/s at 8
    // frames/s the share is 10, so 325 / 21 = 15 exceeds it and the bitrate becomes 80.0 / 8 * 21
    // = 210.
    data->bitrate =
        static_cast<int>(static_cast<double>(min_bitrate_) / min_frame_rate_ * data->frame_rate);
  }

  data->changed = true;
  current_frame_rate_ = data->frame_rate;
  current_width_ = data->width;
  current_height_ = data->height;
  VIE_TRACE(kTraceError,
            "Up_LC: set frameRate:%d, set bitrate:%d, sent_bitrate:%d, sent_framerate:%d",
            data->frame_rate, data->bitrate, sent_bitrate, static_cast<int>(sent_frame_rate));
  return true;
}

}  // namespace engine
