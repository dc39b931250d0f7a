// H264TestSource: synthetic pictures with a moving pattern, encoded by OpenH264 into Annex-B
// access units, for the box's end-to-end tests and benchmarks. Frame skipping is off, so every
// picture handed in yields one access unit; key frames come at the start and on request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class ISVCEncoder;

class H264TestSource {
 public:
  H264TestSource(int width, int height, int fps, int bitrate_bps);
  ~H264TestSource();
  H264TestSource(const H264TestSource&) = delete;
  H264TestSource& operator=(const H264TestSource&) = delete;

  bool ok() const { return encoder_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Packed I420 of picture `index`: a drifting gradient, a textured band and a square moving
  // across it. The same index always gives the same picture.
  static void DrawPicture(int width, int height, int index, std::vector<uint8_t>* i420);

  // Encodes picture `index` into `annexb`; `key` tells whether it is an IDR picture.
  // Answers 0, or -1 when the encoder failed or produced nothing.
  int Encode(int index, std::vector<uint8_t>* annexb, bool* key);

  // The next Encode produces an IDR picture. Any thread.
  void ForceKeyFrame() { force_key_ = true; }

 private:
  int width_;
  int height_;
  int fps_;
  ISVCEncoder* encoder_ = nullptr;
  std::vector<uint8_t> picture_;
  std::atomic<bool> force_key_{false};
};

// Luma PSNR in dB between two pictures of the same size (99 for identical ones).
double LumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height);
