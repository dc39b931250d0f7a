// I420Frame: one raw picture in planar YUV 4:2:0 (I420), three planes with their own strides.
//
// The planes are kept in buffers that only grow, so a frame reused for pictures of the same or a
// smaller size does not allocate. Chroma planes are (width + 1) / 2 by (height + 1) / 2.
// Not thread-safe: one owner uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// Layout of raw picture bytes handed to the engine.
enum RawVideoType { kVideoI420 = 0, kVideoYV12 = 1, kVideoYUY2 = 2, kVideoUnknown = 99 };

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2, kNumPlanes = 3 };

class I420Frame {
 public:
  I420Frame() = default;

  // Sizes the planes for `width` x `height` with the given strides; contents are unspecified.
  // Returns -1 for a negative size or a stride smaller than its plane's width, else 0.
  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);
  // Copies the planes in; strides as given. Same refusals as CreateEmptyFrame.
  int CreateFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                  int stride_y, int stride_u, int stride_v);
  // Copies size, planes and times of `other`.
  int CopyFrame(const I420Frame& other);

  uint8_t* buffer(PlaneType plane) { return planes_[plane].data(); }
  const uint8_t* buffer(PlaneType plane) const { return planes_[plane].data(); }
  int stride(PlaneType plane) const { return strides_[plane]; }
  // Bytes in use by one plane: stride x plane height.
  int plane_size(PlaneType plane) const;
  int width() const { return width_; }
  int height() const { return height_; }
  bool IsZeroSize() const { return width_ <= 0 || height_ <= 0; }

  uint32_t timestamp() const { return timestamp_; }
  void set_timestamp(uint32_t ts) { timestamp_ = ts; }
  int64_t render_time_ms() const { return render_time_ms_; }
  void set_render_time_ms(int64_t ms) { render_time_ms_ = ms; }
  // Which picture of the source this is: two frames with the same non-zero id hold the same
  // picture (an unchanged screen handed over again). 0: not known; sizing a frame clears it.
  uint64_t content_id() const { return content_id_; }
  void set_content_id(uint64_t id) { content_id_ = id; }

  static int ChromaSize(int luma) { return (luma + 1) / 2; }
  // Bytes of a packed I420 picture of this size (odd sizes included).
  static size_t PackedSize(int width, int height);

 private:
  std::vector<uint8_t> planes_[kNumPlanes];
  int strides_[kNumPlanes] = {0, 0, 0};
  int width_ = 0;
  int height_ = 0;
  uint32_t timestamp_ = 0;
  int64_t render_time_ms_ = 0;
  uint64_t content_id_ = 0;
};

}  // namespace engine
