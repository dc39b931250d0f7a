// VPMFramePreprocessor: brings each picture to the codec's (or the ladder's) size before encoding.
//
// A picture whose aspect is far from the target's (difference of width/height above 0.3) is first
// padded with black bars to the target aspect, centred, then scaled with a box filter; any other
// picture is stretched. The pad and resample pictures are members, allocated on first use and
// reused. With crop on (the default, which the desktop stream switches off) the picture is cropped
// to the target aspect instead of padded.
//
// Threads: PreprocessFrame runs on the engine's capture thread; SetTargetResolution comes from the
// rate-update path, so target size and crop flag are guarded by a lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/video_processing/i420_frame.h"

namespace engine {

class VPMFramePreprocessor {
 public:
  // Refuses (-1) a zero frame rate, width or height.
  int SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate);
  void EnableCrop(bool enable);
  uint32_t target_width() const;
  uint32_t target_height() const;

  // 0 with `*processed` null (encode the input as it is) or pointing at a member picture that
  // stays valid until the next call; -3 for a zero-size picture; otherwise the failing step's
  // result.
  int PreprocessFrame(const I420Frame& frame, const I420Frame** processed);

  // Pads `src` with black bars to the aspect of target_width x target_height, centred; the
  // padded dimension is always even. Returns 0 or -1.
  static int PadFrame(const I420Frame& src, int target_width, int target_height, I420Frame* out);
  // Cuts the centre of `src` to the aspect of the target. Returns 0 or -1.
  static int CropFrame(const I420Frame& src, int target_width, int target_height, I420Frame* out);
  // Box-filter scaling of all three planes to target_width x target_height. Returns 0 or -1.
  static int ResampleFrame(const I420Frame& src, int target_width, int target_height,
                           I420Frame* out);

 private:
  mutable std::mutex lock_;
  uint32_t target_width_ = 0;
  uint32_t target_height_ = 0;
  uint32_t target_frame_rate_ = 0;
  bool crop_ = true;
  // The settings changed since the last picture: the next processed picture is a new one even
  // when its source is not (its content id is cleared).
  bool settings_changed_ = false;
  I420Frame pad_frame_;
  I420Frame resample_frame_;
};

}  // namespace engine
