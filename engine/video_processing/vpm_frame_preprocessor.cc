/*
 * Brings each input frame to the target resolution in one of three ways. It crops to the target
 * aspect and then scales. Or, when cropping is off and the aspect differs by more than 0.3, it
 * pads with bars and then scales. Otherwise it just scales. Settings calls and PreprocessFrame
 * share the target and crop flag under a mutex, and each frame works from a snapshot taken at its
 * start. Results live in the member frames pad_frame_ and resample_frame_, so the returned pointer
 * stays usable only until the next PreprocessFrame call. A result of 0 with a null pointer means
 * the input already fits and is used as is.
 */
#include "engine/video_processing/vpm_frame_preprocessor.h"

#include <libyuv/scale.h>

#include <cmath>
#include <cstring>

#include "engine/video_engine/trace.h"

namespace engine {
namespace {

constexpr char kPreprocessName[] = "webrtc::VPMFramePreprocessor::PreprocessFrame";
constexpr double kMaxStretchAspectDiff = 0.3;

// Copies `rows` rows of `width` bytes from `src` into `dst` starting at (row0, col0).
void CopyPlane(const uint8_t* src, int src_stride, int width, int rows, uint8_t* dst,
               int dst_stride, int row0, int col0) {
  // The caller must ensure that the destination, offset by (row0, col0), has room for every row
  // copied.
  for (int r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(row0 + r) * dst_stride + col0,
                src + static_cast<size_t>(r) * src_stride, static_cast<size_t>(width));
  }
}

}  // namespace

int VPMFramePreprocessor::SetTargetResolution(uint32_t width, uint32_t height,
                                              uint32_t frame_rate) {
  // Zero values are refused, and nothing changes.
  if (width == 0 || height == 0 || frame_rate == 0) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  // Only a size change marks the settings as changed; a new frame rate does not.
  if (width != target_width_ || height != target_height_) settings_changed_ = true;
  target_width_ = width;
  target_height_ = height;
  target_frame_rate_ = frame_rate;
  return 0;
}

void VPMFramePreprocessor::EnableCrop(bool enable) {
  std::lock_guard<std::mutex> guard(lock_);
  // Switching cropping on or off changes every output, so it too marks the settings as changed.
  if (enable != crop_) settings_changed_ = true;
  crop_ = enable;
}

uint32_t VPMFramePreprocessor::target_width() const {
  std::lock_guard<std::mutex> guard(lock_);
  return target_width_;
}

uint32_t VPMFramePreprocessor::target_height() const {
  std::lock_guard<std::mutex> guard(lock_);
  return target_height_;
}

int VPMFramePreprocessor::PreprocessFrame(const I420Frame& frame, const I420Frame** processed) {
  *processed = nullptr;
  if (frame.IsZeroSize()) {
    VIE_TRACE(kTraceError, "%s frame.IsZeroSize", kPreprocessName);
    // A zero-size input answers -3 and returns no frame.
    return -3;
  }
  int tw, th;
  bool crop, changed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tw = static_cast<int>(target_width_);
    th = static_cast<int>(target_height_);
    crop = crop_;
    changed = settings_changed_;
    // The flag is consumed here, so only the first frame after a change loses its content id.
    settings_changed_ = false;
  }
  // With no target yet, or an input already at the target size, the answer is 0 with *processed
  // null.
  if (tw == 0 || th == 0 || (frame.width() == tw && frame.height() == th)) return 0;
  // The same source picture processed the same way is the same picture.
  const uint64_t content_id = changed ? 0 : frame.content_id();

  const I420Frame* source = &frame;
  if (crop) {
    const int ret = CropFrame(frame, tw, th, &pad_frame_);
    if (ret != 0) {
      VIE_TRACE(kTraceError, "%s CropFrame failed rawType %d inVideo (%dx%d) ret %d",
                kPreprocessName, 0, frame.width(), frame.height(), ret);
      return ret;
    }
    source = &pad_frame_;
    pad_frame_.set_content_id(content_id);
    // A crop that lands exactly on the target size skips the scaling step.
    if (source->width() == tw && source->height() == th) {
      *processed = source;
      return 0;
    }
  } else {
    // Example: 1280x720 (1.78) to 640x640 (1.0) differs by 0.78, so it is padded. 1280x720 to
    // 1280x800 (1.6) differs by 0.18, so it is stretched by scaling alone.
    const double diff = std::fabs(static_cast<double>(frame.width()) / frame.height() -
                                  static_cast<double>(tw) / th);
    if (diff > kMaxStretchAspectDiff) {
      const int ret = PadFrame(frame, tw, th, &pad_frame_);
      if (ret != 0) {
        VIE_TRACE(kTraceError, "%s PadFrame failed rawType %d inVideo (%dx%d) ret %d",
                  kPreprocessName, 0, frame.width(), frame.height(), ret);
        return ret;
      }
      source = &pad_frame_;
      pad_frame_.set_content_id(content_id);
      if (source->width() == tw && source->height() == th) {
        *processed = source;
        return 0;
      }
    }
  }
  // Scales either the padded or cropped frame or the original input, whichever step came before.
  const int ret = ResampleFrame(*source, tw, th, &resample_frame_);
  if (ret != 0) {
    VIE_TRACE(kTraceError, "%s ResampleFrame failed rawType %d inVideo (%dx%d) ret %d",
              kPreprocessName, 0, frame.width(), frame.height(), ret);
    return ret;
  }
  // The id is set after scaling, because CreateEmptyFrame inside ResampleFrame cleared it.
  resample_frame_.set_content_id(content_id);
  *processed = &resample_frame_;
  return 0;
}

int VPMFramePreprocessor::PadFrame(const I420Frame& src, int target_width, int target_height,
                                   I420Frame* out) {
  if (src.IsZeroSize() || target_width <= 0 || target_height <= 0) return -1;
  const int64_t w = src.width();
  const int64_t h = src.height();
  int padded_w = src.width();
  int padded_h = src.height();
  // The sizes are cross-multiplied in 64 bits. A true result means the source is wider than the
  // target, so bars go above and below.
  const bool bars_above_below = w * target_height > h * target_width;
  if (bars_above_below) {
    // Example: 1280x720 to 640x640 gives padded_h = 640 x 1280 / 640 = 1280, so the frame is
    // 1280x1280 with the picture in rows 280..999.
    padded_h = static_cast<int>(target_height * w / target_width);
    // Odd padded sizes are rounded up to even, so that the chroma planes are exactly half size.
    if (padded_h % 2 != 0) ++padded_h;
  } else {
    padded_w = static_cast<int>(target_width * h / target_height);
    if (padded_w % 2 != 0) ++padded_w;
  }
  const int padded_cw = I420Frame::ChromaSize(padded_w);
  // Strides equal the plane widths, so each plane is tightly packed.
  if (out->CreateEmptyFrame(padded_w, padded_h, padded_w, padded_cw, padded_cw) != 0) return -1;
  // Bars get luma 0 and neutral chroma 128.
  std::memset(out->buffer(kYPlane), 0, static_cast<size_t>(out->plane_size(kYPlane)));
  std::memset(out->buffer(kUPlane), 128, static_cast<size_t>(out->plane_size(kUPlane)));
  std::memset(out->buffer(kVPlane), 128, static_cast<size_t>(out->plane_size(kVPlane)));

  for (int p = 0; p < kNumPlanes; ++p) {
    const PlaneType plane = static_cast<PlaneType>(p);
    const bool luma = plane == kYPlane;
    const int src_w = luma ? src.width() : I420Frame::ChromaSize(src.width());
    const int src_h = luma ? src.height() : I420Frame::ChromaSize(src.height());
    const int dst_w = luma ? padded_w : padded_cw;
    const int dst_h = luma ? padded_h : I420Frame::ChromaSize(padded_h);
    // Centres the picture. In the 1280x1280 example, luma starts at row 280 and chroma at row 140.
    const int row0 = bars_above_below ? (dst_h - src_h) / 2 : 0;
    const int col0 = bars_above_below ? 0 : (dst_w - src_w) / 2;
    CopyPlane(src.buffer(plane), src.stride(plane), src_w, src_h, out->buffer(plane),
              out->stride(plane), row0, col0);
  }
  // Only the times are copied here; PreprocessFrame sets the content id.
  out->set_timestamp(src.timestamp());
  out->set_render_time_ms(src.render_time_ms());
  return 0;
}

int VPMFramePreprocessor::CropFrame(const I420Frame& src, int target_width, int target_height,
                                    I420Frame* out) {
  if (src.IsZeroSize() || target_width <= 0 || target_height <= 0) return -1;
  const int64_t w = src.width();
  const int64_t h = src.height();
  int crop_w = src.width();
  int crop_h = src.height();
  // A source wider than the target loses width, otherwise height. Example: 1280x720 to 640x640
  // gives a crop of 720x720 at x0 = 280, y0 = 0.
  if (w * target_height > h * target_width) {
    crop_w = static_cast<int>(target_width * h / target_height) & ~1;
  } else {
    crop_h = static_cast<int>(target_height * w / target_width) & ~1;
  }
  // Extreme aspect ratios can round the crop down to 0, which is refused.
  if (crop_w <= 0 || crop_h <= 0) return -1;
  // Even offsets keep the chroma planes aligned with the luma plane.
  const int x0 = ((src.width() - crop_w) / 2) & ~1;
  const int y0 = ((src.height() - crop_h) / 2) & ~1;
  const int cw = I420Frame::ChromaSize(crop_w);
  if (out->CreateEmptyFrame(crop_w, crop_h, crop_w, cw, cw) != 0) return -1;
  for (int p = 0; p < kNumPlanes; ++p) {
    const PlaneType plane = static_cast<PlaneType>(p);
    const bool luma = plane == kYPlane;
    const int div = luma ? 1 : 2;
    const int pw = luma ? crop_w : cw;
    const int ph = luma ? crop_h : I420Frame::ChromaSize(crop_h);
    // Because x0 and y0 are even, halving them gives chroma offsets that line up exactly with
    // luma.
    const uint8_t* from =
        src.buffer(plane) + static_cast<size_t>(y0 / div) * src.stride(plane) + x0 / div;
    CopyPlane(from, src.stride(plane), pw, ph, out->buffer(plane), out->stride(plane), 0, 0);
  }
  out->set_timestamp(src.timestamp());
  out->set_render_time_ms(src.render_time_ms());
  return 0;
}

int VPMFramePreprocessor::ResampleFrame(const I420Frame& src, int target_width, int target_height,
                                        I420Frame* out) {
  if (src.IsZeroSize() || target_width <= 0 || target_height <= 0) return -1;
  // The output is tightly packed at the target size; libyuv scales all three planes with box
  // filtering.
  const int cw = I420Frame::ChromaSize(target_width);
  if (out->CreateEmptyFrame(target_width, target_height, target_width, cw, cw) != 0) return -1;
  const int ret = libyuv::I420Scale(
      src.buffer(kYPlane), src.stride(kYPlane), src.buffer(kUPlane), src.stride(kUPlane),
      src.buffer(kVPlane), src.stride(kVPlane), src.width(), src.height(), out->buffer(kYPlane),
      out->stride(kYPlane), out->buffer(kUPlane), out->stride(kUPlane), out->buffer(kVPlane),
      out->stride(kVPlane), target_width, target_height, libyuv::kFilterBox);
  // Any libyuv error is reduced to -1, and the output frame's contents are then unspecified.
  if (ret != 0) return -1;
  out->set_timestamp(src.timestamp());
  out->set_render_time_ms(src.render_time_ms());
  return 0;
}

}  // namespace engine
