/*
 * Turns captured 4-byte-per-pixel desktop pictures into I420. OnFrame converts into one fixed
 * staging buffer and hands it to the FramePump. ConvertInto, ConvertAreasInto and CopyAreas write
 * into engine frames owned by the caller, the last two only over changed rectangles. A picture
 * whose I420 size exceeds kStagingBytes is scaled down by FitToStaging, which first flattens any
 * patch into a private copy, because scaling reads only the main pixels. The scaled and flattened
 * pictures live in member buffers, so a pointer they return is valid only until the next
 * conversion.
 */
#include "virtual_camera/desktop_frame_sink.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

#include "engine/video_processing/i420_frame.h"
#include "mmpcommon/sdk_log.h"
#include "virtual_camera/frame_pump.h"

// Y plane plus two chroma planes, each rounded up to half size; for example, 3x3 gives 9 + 2*(2*2)
// = 17 bytes, and non-positive sizes give 0.
uint64_t DesktopFrameSink::I420Size(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  return w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
}

DesktopFrameSink::DesktopFrameSink(FramePump* pump)
    : pump_(pump), staging_(new uint8_t[kStagingBytes]) {}

DesktopFrameSink::~DesktopFrameSink() = default;

bool DesktopFrameSink::ToI420(const DesktopFrame& picture, uint8_t* y, int y_stride, uint8_t* u,
                              int u_stride, uint8_t* v, int v_stride) {
  const DesktopRect whole{0, 0, picture.width, picture.height};
  // The patch is converted after the whole picture, so its pixels replace those beneath it.
  return BlockToI420(picture.data, picture.stride, whole, y, y_stride, u, u_stride, v, v_stride) &&
         PatchToI420(picture, y, y_stride, u, u_stride, v, v_stride);
}

// block points at the rectangle's first pixel; only the destinations are offset by r, the chroma
// ones at half the coordinates, so r.left and r.top must be even for chroma to line up.
bool DesktopFrameSink::BlockToI420(const uint8_t* block, int block_stride, const DesktopRect& r,
                                   uint8_t* y, int y_stride, uint8_t* u, int u_stride, uint8_t* v,
                                   int v_stride) {
  // libyuv's "ARGB" is B, G, R, A in memory: the capturer's order.
  return libyuv::ARGBToI420(block, block_stride, y + static_cast<size_t>(r.top) * y_stride + r.left,
                            y_stride, u + static_cast<size_t>(r.top / 2) * u_stride + r.left / 2,
                            u_stride, v + static_cast<size_t>(r.top / 2) * v_stride + r.left / 2,
                            v_stride, r.width, r.height) == 0;
}

bool DesktopFrameSink::PatchToI420(const DesktopFrame& picture, uint8_t* y, int y_stride,
                                   uint8_t* u, int u_stride, uint8_t* v, int v_stride) {
  const DesktopRect& r = picture.patch_rect;
  // No patch counts as success.
  if (r.IsEmpty() || !picture.patch) return true;
  // The patch lies inside the picture with even corners (its maker sees to that).
  if (r.left < 0 || r.top < 0 || (r.left | r.top) & 1 || r.left + r.width > picture.width ||
      r.top + r.height > picture.height) {
    return false;
  }
  return BlockToI420(picture.patch, picture.patch_stride, r, y, y_stride, u, u_stride, v, v_stride);
}

bool DesktopFrameSink::Valid(const DesktopFrame* frame) {
  return frame && frame->data && frame->width > 0 && frame->height > 0;
}

void DesktopFrameSink::ScaledSize(int32_t width, int32_t height, int32_t* scaled_width,
                                  int32_t* scaled_height) {
  *scaled_width = width;
  *scaled_height = height;
  // A picture that fits keeps its size.
  if (I420Size(width, height) <= kStagingBytes) return;
  // Shrink both sides by one factor until the picture fits (even sizes keep chroma whole).
  double factor =
      std::sqrt(static_cast<double>(kStagingBytes) / static_cast<double>(I420Size(width, height)));
  int32_t w = static_cast<int32_t>(width * factor) & ~1;
  int32_t h = static_cast<int32_t>(height * factor) & ~1;
  // Rounding can still leave the picture too big; each step takes 2 from both sides, which keeps
  // them even.
  while (I420Size(w, h) > kStagingBytes && w > 2 && h > 2) {
    w -= 2;
    h -= 2;
  }
  *scaled_width = w < 2 || h < 2 ? 0 : w;
  *scaled_height = w < 2 || h < 2 ? 0 : h;
}

void DesktopFrameSink::ConvertedSize(const DesktopFrame* frame, int* width, int* height) const {
  *width = *height = 0;
  if (!Valid(frame)) return;
  int32_t w = 0, h = 0;
  ScaledSize(frame->width, frame->height, &w, &h);
  *width = w;
  *height = h;
}

const DesktopFrame* DesktopFrameSink::FitToStaging(const DesktopFrame* frame) {
  int32_t width = 0, height = 0;
  ScaledSize(frame->width, frame->height, &width, &height);
  // No scaling is needed, so the caller's picture is used as is, patch included.
  if (width == frame->width && height == frame->height) return frame;
  if (width == 0) return nullptr;
  // Warns once per source size rather than with every picture.
  if (frame->width != logged_width_ || frame->height != logged_height_) {
    SDK_LOG_WARN("screen %dx%d exceeds the staging buffer, scaled to %dx%d", frame->width,
                 frame->height, width, height);
    logged_width_ = frame->width;
    logged_height_ = frame->height;
  }
  const DesktopFrame* source = frame->patch_rect.IsEmpty() ? frame : Flatten(frame);
  // vector::resize keeps capacity, so the buffer only reallocates when a larger scaled size is
  // needed.
  scaled_pixels_.resize(static_cast<size_t>(width) * height * 4);
  libyuv::ARGBScale(source->data, source->stride, source->width, source->height,
                    scaled_pixels_.data(), width * 4, width, height, libyuv::kFilterBox);
  // Copies the other fields of the frame, then points it at the scaled pixels; any patch was
  // already merged by Flatten.
  scaled_ = *frame;
  scaled_.width = width;
  scaled_.height = height;
  scaled_.stride = width * 4;
  scaled_.data = scaled_pixels_.data();
  scaled_.read_only = false;
  scaled_.patch_rect = DesktopRect{};
  scaled_.patch = nullptr;
  return &scaled_;
}

const DesktopFrame* DesktopFrameSink::Flatten(const DesktopFrame* frame) {
  const size_t row_bytes = static_cast<size_t>(frame->width) * 4;
  flat_pixels_.resize(row_bytes * frame->height);
  // Copies the rows into a tightly packed buffer of width*4 bytes a row, dropping any stride
  // padding.
  libyuv::CopyPlane(frame->data, frame->stride, flat_pixels_.data(), static_cast<int>(row_bytes),
                    static_cast<int>(row_bytes), frame->height);
  const DesktopRect& r = frame->patch_rect;
  // A patch reaching outside the picture is not copied, which leaves the pixels beneath it.
  if (r.left >= 0 && r.top >= 0 && r.left + r.width <= frame->width &&
      r.top + r.height <= frame->height) {
    libyuv::CopyPlane(frame->patch, frame->patch_stride,
                      flat_pixels_.data() + static_cast<size_t>(r.top) * row_bytes + r.left * 4,
                      static_cast<int>(row_bytes), r.width * 4, r.height);
  }
  flat_ = *frame;
  flat_.stride = static_cast<int32_t>(row_bytes);
  flat_.data = flat_pixels_.data();
  flat_.patch_rect = DesktopRect{};
  flat_.patch = nullptr;
  return &flat_;
}

void DesktopFrameSink::OnFrame(const DesktopFrame* frame) {
  if (!Valid(frame)) return;
  const DesktopFrame* picture = FitToStaging(frame);
  if (!picture) return;
  const int width = picture->width, height = picture->height;
  const int chroma_width = (width + 1) / 2;
  const size_t y_size = static_cast<size_t>(width) * height;
  const size_t chroma_size = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  // The planes are packed back to back; for example, 1280x720 gives Y 921600 bytes, then U and V
  // of 640*360 = 230400 each, 1382400 in all.
  uint8_t* y = staging_.get();
  uint8_t* u = y + y_size;
  uint8_t* v = u + chroma_size;
  // A failed conversion drops the picture without delivering it.
  if (!ToI420(*picture, y, width, u, chroma_width, v, chroma_width)) return;
  pump_->Deliver(staging_.get(), y_size + 2 * chroma_size, width, height, kPictureDurationMs,
                 kPictureRate);
}

bool DesktopFrameSink::ConvertInto(const DesktopFrame* frame, engine::I420Frame* out) {
  if (!Valid(frame) || !out) return false;
  const DesktopFrame* picture = FitToStaging(frame);
  // The caller's frame must already have the fitted size, which for a large screen is the scaled
  // one.
  if (!picture || picture->width != out->width() || picture->height != out->height()) return false;
  using engine::kUPlane;
  using engine::kVPlane;
  using engine::kYPlane;
  return ToI420(*picture, out->buffer(kYPlane), out->stride(kYPlane), out->buffer(kUPlane),
                out->stride(kUPlane), out->buffer(kVPlane), out->stride(kVPlane));
}

int64_t DesktopFrameSink::ConvertAreasInto(const DesktopFrame* frame, engine::I420Frame* out,
                                           const std::vector<DesktopRect>& areas) {
  if (!Valid(frame) || !out || frame->width != out->width() || frame->height != out->height())
    return -1;
  int32_t fitted_width = 0, fitted_height = 0;
  ScaledSize(frame->width, frame->height, &fitted_width, &fitted_height);
  // The areas are in full-size coordinates, so a picture that would need scaling is refused.
  if (fitted_width != frame->width || fitted_height != frame->height) return -1;
  using engine::kUPlane;
  using engine::kVPlane;
  using engine::kYPlane;
  int64_t pixels = 0;
  const int ys = out->stride(kYPlane), us = out->stride(kUPlane), vs = out->stride(kVPlane);
  for (const DesktopRect& area : areas) {
    // Each area is clipped to the picture with even corners, so chroma blocks stay whole; an empty
    // result is skipped.
    const DesktopRect r = area.EvenWithin(frame->width, frame->height);
    if (r.IsEmpty()) continue;
    // The source is moved to the area's corner at 4 bytes a pixel; the destination offset is
    // applied inside BlockToI420.
    if (!BlockToI420(frame->data + static_cast<size_t>(r.top) * frame->stride + r.left * 4,
                     frame->stride, r, out->buffer(kYPlane), ys, out->buffer(kUPlane), us,
                     out->buffer(kVPlane), vs)) {
      return -1;
    }
    pixels += static_cast<int64_t>(r.width) * r.height;
  }
  // The patch goes over what the areas converted from the pixels beneath it. It is small, so it
  // is converted with every picture rather than only where an area meets it.
  if (!PatchToI420(*frame, out->buffer(kYPlane), ys, out->buffer(kUPlane), us, out->buffer(kVPlane),
                   vs)) {
    return -1;
  }
  if (frame->patch)
    pixels += static_cast<int64_t>(frame->patch_rect.width) * frame->patch_rect.height;
  // Pixels converted, areas plus patch; overlapping areas are counted once for each area.
  return pixels;
}

bool DesktopFrameSink::CopyAreas(const engine::I420Frame& from, engine::I420Frame* to,
                                 const std::vector<DesktopRect>& areas) {
  // Both frames must have one size; their strides may differ.
  if (!to || from.width() != to->width() || from.height() != to->height()) return false;
  for (const DesktopRect& area : areas) {
    const DesktopRect r = area.EvenWithin(from.width(), from.height());
    if (r.IsEmpty()) continue;
    for (int p = 0; p < engine::kNumPlanes; ++p) {
      const auto plane = static_cast<engine::PlaneType>(p);
      // Chroma planes are half size: the shift halves the corner, and widths round up, so a 5-wide
      // area covers 3 chroma columns.
      const int shift = p == engine::kYPlane ? 0 : 1;
      const int x = r.left >> shift, y = r.top >> shift;
      const int w = p == engine::kYPlane ? r.width : (r.width + 1) / 2;
      const int h = p == engine::kYPlane ? r.height : (r.height + 1) / 2;
      libyuv::CopyPlane(from.buffer(plane) + static_cast<size_t>(y) * from.stride(plane) + x,
                        from.stride(plane),
                        to->buffer(plane) + static_cast<size_t>(y) * to->stride(plane) + x,
                        to->stride(plane), w, h);
    }
  }
  return true;
}
