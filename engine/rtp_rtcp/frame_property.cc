/*
 * Packs a picture's width, aspect class, kind, key flag and first-packet flag into one value, and
 * unpacks it again. Bad arguments, a size with none of the three aspect ratios, or a result above
 * kFramePropertyMax leave *value untouched.
 */
#include "engine/rtp_rtcp/frame_property.h"

namespace engine {

bool ComputeFrameProperty(int width, int height, bool key_frame, bool first_packet, int kind,
                          uint32_t* value) {
  if (width <= 0 || height <= 0 || kind < 0 || kind > 3) return false;
  // Products in 64 bits: a picture size never overflows them.
  const int64_t w = width;
  const int64_t h = height;
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  if (w * 9 == h * 16) {
    numerator = 16, denominator = 9;
  } else if (w * 3 == h * 4) {
    numerator = 4, denominator = 3;
  } else if (w * 9 == h * 11) {
    numerator = 11, denominator = 9;
  } else {
    return false;  // no aspect class: the previous value stays
  }
  // Width is in 16-pixel units, rounded up and capped at 255. For 1920 x 1080 (16:9) that is 120,
  // so a non-key, kind-0 picture gets 120 | 16 << 8 | 9 << 16 | 1 << 22 = 4788344.
  uint32_t units = static_cast<uint32_t>((w + 15) / 16);
  if (units > 255) units = 255;
  const uint64_t result = units | (numerator << 8) | (static_cast<uint32_t>(kind) << 13) |
                          (key_frame ? 1u << 15 : 0u) | (denominator << 16) |
                          (first_packet ? 1u << 21 : 0u) | (1u << 22);
  if (result > kFramePropertyMax) return false;
  *value = static_cast<uint32_t>(result);
  return true;
}

FrameProperty DecodeFrameProperty(uint32_t value) {
  FrameProperty p;
  p.width_units = value & 0xFF;
  p.aspect_numerator = (value >> 8) & 0x1F;
  p.kind = (value >> 13) & 0x3;
  p.key_frame = (value >> 15) & 1;
  p.aspect_denominator = (value >> 16) & 0x1F;
  p.first_packet = (value >> 21) & 1;
  return p;
}

}  // namespace engine
