/*
 * Sizes, fills and copies I420 frames, and computes plane and packed sizes. CreateFrame and
 * CopyFrame both go through CreateEmptyFrame, so they refuse the same inputs it does, and
 * plane_size sets how many bytes each plane holds and copies.
 */
#include "engine/video_processing/i420_frame.h"

#include <cstring>

namespace engine {

int I420Frame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v) {
  const int chroma_w = ChromaSize(width);
  // A zero width or height passes, leaving empty planes.
  if (width < 0 || height < 0 || stride_y < width || stride_u < chroma_w || stride_v < chroma_w)
    return -1;
  width_ = width;
  height_ = height;
  // Resizing clears the content id; CopyFrame sets it again afterwards.
  content_id_ = 0;
  strides_[kYPlane] = stride_y;
  strides_[kUPlane] = stride_u;
  strides_[kVPlane] = stride_v;
  for (int p = 0; p < kNumPlanes; ++p) {
    const size_t need = static_cast<size_t>(plane_size(static_cast<PlaneType>(p)));
    // Buffers only grow, so a smaller picture reuses the memory it already has.
    if (planes_[p].size() < need) planes_[p].resize(need);
  }
  return 0;
}

int I420Frame::CreateFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                           int height, int stride_y, int stride_u, int stride_v) {
  if (CreateEmptyFrame(width, height, stride_y, stride_u, stride_v) != 0) return -1;
  const uint8_t* src[kNumPlanes] = {y, u, v};
  for (int p = 0; p < kNumPlanes; ++p) {
    const size_t n = static_cast<size_t>(plane_size(static_cast<PlaneType>(p)));
    // Copies stride x rows bytes per plane, so each source plane must use the given stride and
    // hold that many bytes.
    if (n > 0) std::memcpy(planes_[p].data(), src[p], n);
  }
  return 0;
}

int I420Frame::CopyFrame(const I420Frame& other) {
  if (CreateFrame(other.buffer(kYPlane), other.buffer(kUPlane), other.buffer(kVPlane),
                  other.width(), other.height(), other.stride(kYPlane), other.stride(kUPlane),
                  other.stride(kVPlane)) != 0)
    return -1;
  // These are copied after CreateFrame, because sizing the frame reset the content id.
  timestamp_ = other.timestamp_;
  render_time_ms_ = other.render_time_ms_;
  content_id_ = other.content_id_;
  return 0;
}

int I420Frame::plane_size(PlaneType plane) const {
  const int rows = plane == kYPlane ? height_ : ChromaSize(height_);
  // Example: height 481 gives 481 luma rows and 241 chroma rows. With a Y stride of 648, the Y
  // plane takes 648 x 481 bytes.
  return strides_[plane] * rows;
}

size_t I420Frame::PackedSize(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t cw = static_cast<size_t>(ChromaSize(width));
  const size_t ch = static_cast<size_t>(ChromaSize(height));
  // Example: 641x481 gives 641 x 481 + 2 x 321 x 241 = 308321 + 154722 = 463043 bytes.
  return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * cw * ch;
}

}  // namespace engine
