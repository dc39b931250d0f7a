// VCMVideoExperience: the video experience ladder of the media optimisation.
//
// On every rate update it moves the stream's frame rate and bitrate one step down while packets
// are lost (fraction lost 13/256 or more) and one step up while none are, within the frame-rate
// range of the chosen strategy and the codec's bitrate limits. Screen-sharing streams only.
// Not thread-safe: the media optimisation calls it under the coding module's lock (the allow
// flags and strategy are set during the start, before sending begins).
#pragma once

#include <cstdint>

namespace engine {

struct VideoExperienceData {
  int bitrate = 0;     // kbit/s
  int frame_rate = 0;  // frames/s
  uint16_t width = 0;
  uint16_t height = 0;
  bool changed = false;       // frame rate and bitrate were changed
  bool size_changed = false;  // width and height were changed
};

class VCMVideoExperience {
 public:
  enum AspectClass { kAspect16x9, kAspect4x3, kAspect11x9, kAspectOther };

  void SetAllowAdjustVideoExperience(bool allow_first, bool allow_second);
  // 0 (8..25 frames/s) or 1 (10..30 frames/s); anything else -1, nothing changes.
  int SetVideoAdjustStrategy(int strategy);
  // Codec set-up: mode (1 screen sharing), bitrate limits in kbit/s, size and maximum frame rate.
  void SetCodec(int codec_mode, int min_bitrate_kbps, int max_bitrate_kbps, int width, int height,
                int max_frame_rate);

  // One ladder run: `sent_kbps` S and `sent_fps` F are the measured sent video bitrate and frame
  // rate. Fills `data`; true when a step was taken.
  bool Update(VideoExperienceData* data, int target_kbps, int sent_kbps, uint8_t fraction_lost,
              float sent_fps);
  bool GoDown_LC(VideoExperienceData* data, int sent_bitrate, uint8_t fraction_lost,
                 float sent_frame_rate);
  bool GoUp_LC(VideoExperienceData* data, int sent_bitrate, float sent_frame_rate);

  static AspectClass ClassifyAspect(int width, int height);

  int current_frame_rate() const { return current_frame_rate_; }
  void set_current_frame_rate(int frame_rate) { current_frame_rate_ = frame_rate; }
  int min_frame_rate() const { return min_frame_rate_; }
  int max_frame_rate() const { return max_frame_rate_; }
  int high_loss_count() const { return high_loss_count_; }
  int up_count() const { return up_count_; }

 private:
  bool allow_[2] = {false, false};
  int strategy_ = 0;
  int min_frame_rate_ = 0;
  int max_frame_rate_ = 0;
  int min_bitrate_ = 0;
  int max_bitrate_ = 0;
  int current_frame_rate_ = 0;
  int current_width_ = 0;
  int current_height_ = 0;
  int codec_mode_ = 1;
  AspectClass aspect_ = kAspectOther;
  int high_loss_count_ = 0;
  int up_count_ = 0;
};

}  // namespace engine
