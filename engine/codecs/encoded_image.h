// EncodedImage and the callback the encoder wrapper delivers access units through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/video_engine/vie_channel.h"

namespace engine {

// One encoded picture. `buffer` belongs to the encoder and is valid during the callback only.
struct EncodedImage {
  const uint8_t* buffer = nullptr;
  size_t length = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t timestamp = 0;       // RTP timestamp (90 kHz)
  int64_t capture_time_ms = 0;  // the picture's render time
  FrameType frame_type = kVideoFrameDelta;
};

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;
  // Called on the thread that runs Encode.
  virtual int32_t Encoded(const EncodedImage& image) = 0;
};

}  // namespace engine
