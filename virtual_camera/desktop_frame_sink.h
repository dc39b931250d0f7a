// DesktopFrameSink: converts each captured BGRA picture to I420 (BT.601 limited range, 2 x 2
// chroma averaging, libyuv) into one staging buffer and hands it to the frame pump - or, when
// the engine lends one of its picture buffers, straight into that buffer (ConvertInto).
//
// A picture's patch (the cursor drawn over a desktop's read-only buffer) is converted after the
// picture's own pixels, over them, by every way of converting.
//
// The staging buffer holds the I420 picture of 4096 x 2160 pixels (13 271 040 bytes). A larger
// screen is scaled down (box filter, aspect kept, even sizes) until its I420 picture fits, and
// that is logged once per screen size: a huge monitor still projects instead of going black.
//
// Threads: the screen capture thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/desktop_types.h"

namespace engine {
class I420Frame;
}

class FramePump;

class DesktopFrameSink {
 public:
  static constexpr size_t kStagingBytes = 13271040;
  static constexpr int kPictureDurationMs = 20;
  static constexpr int kPictureRate = 50;

  // Bytes of a packed I420 picture: Y, then U and V of ((w + 1) / 2) x ((h + 1) / 2) each.
  static uint64_t I420Size(int64_t width, int64_t height);

  explicit DesktopFrameSink(FramePump* pump);  // pump not owned
  ~DesktopFrameSink();

  // Converts and hands over one picture; a null frame (failed capture) is skipped.
  void OnFrame(const DesktopFrame* frame);

  // The size the picture of `frame` has after conversion (a screen above the staging size is
  // scaled down); 0 x 0 for a frame that cannot be converted.
  void ConvertedSize(const DesktopFrame* frame, int* width, int* height) const;
  // Converts `frame` into `out`, which the caller sized with ConvertedSize. False when the
  // sizes disagree or the conversion fails.
  bool ConvertInto(const DesktopFrame* frame, engine::I420Frame* out);
  // Converts only `areas` (picture coordinates, widened to even corners so chroma stays whole)
  // of `frame` into `out`, which holds the rest of the picture already. Answers the pixels
  // converted, or -1 when the sizes disagree or the frame is scaled (convert it whole then).
  int64_t ConvertAreasInto(const DesktopFrame* frame, engine::I420Frame* out,
                           const std::vector<DesktopRect>& areas);
  // Copies `areas` (widened as above) of `from` into `to`, both of the same size. False when
  // the sizes disagree.
  static bool CopyAreas(const engine::I420Frame& from, engine::I420Frame* to,
                        const std::vector<DesktopRect>& areas);

  const uint8_t* staging() const { return staging_.get(); }

 private:
  // The picture to convert: `frame` itself, or its copy scaled to fit the staging buffer (with
  // its patch in it).
  const DesktopFrame* FitToStaging(const DesktopFrame* frame);
  // A copy of `frame` with its patch drawn in.
  const DesktopFrame* Flatten(const DesktopFrame* frame);
  static bool Valid(const DesktopFrame* frame);
  // BGRA to I420 (BT.601) into the given planes, the picture's patch last; false when libyuv
  // refuses.
  static bool ToI420(const DesktopFrame& picture, uint8_t* y, int y_stride, uint8_t* u,
                     int u_stride, uint8_t* v, int v_stride);
  // BGRA `block` (rows `block_stride` bytes apart) to I420 at `r` (even corners) of the planes
  // of a whole picture.
  static bool BlockToI420(const uint8_t* block, int block_stride, const DesktopRect& r,
                          uint8_t* y, int y_stride, uint8_t* u, int u_stride, uint8_t* v,
                          int v_stride);
  // The picture's patch alone, into the planes of the whole picture; true without a patch.
  static bool PatchToI420(const DesktopFrame& picture, uint8_t* y, int y_stride, uint8_t* u,
                          int u_stride, uint8_t* v, int v_stride);
  static void ScaledSize(int32_t width, int32_t height, int32_t* scaled_width,
                         int32_t* scaled_height);

  FramePump* pump_;
  std::unique_ptr<uint8_t[]> staging_;
  // Only for screens above the staging size.
  std::vector<uint8_t> flat_pixels_;
  DesktopFrame flat_;
  std::vector<uint8_t> scaled_pixels_;
  DesktopFrame scaled_;
  int32_t logged_width_ = 0;
  int32_t logged_height_ = 0;
};
