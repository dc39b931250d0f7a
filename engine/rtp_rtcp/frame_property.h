// The 24-bit frame-property value carried in every RTP packet of the video stream.
//
//   bits 0-7   picture width in 16-pixel units, rounded up, capped at 255
//   bits 8-12  aspect numerator (16, 4 or 11)
//   bits 13-14 kind (0..3; 1 in this program)
//   bit  15    key frame
//   bits 16-20 aspect denominator (9, 3 or 9)
//   bit  21    first packet of the picture
//   bit  22    always 1
//   bit  23    always 0
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace engine {

constexpr uint32_t kFramePropertyMax = 0xFFFFFF;

// Computes the value; false (value untouched) for a picture of no known aspect class
// (16:9, 4:3, 11:9), a kind above 3, or a result above 0xFFFFFF.
bool ComputeFrameProperty(int width, int height, bool key_frame, bool first_packet, int kind,
                          uint32_t* value);

struct FrameProperty {
  int width_units = 0;
  int aspect_numerator = 0;
  int aspect_denominator = 0;
  int kind = 0;
  bool key_frame = false;
  bool first_packet = false;
};
FrameProperty DecodeFrameProperty(uint32_t value);

}  // namespace engine
