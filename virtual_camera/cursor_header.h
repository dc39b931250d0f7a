// CursorHeader: the 28-byte record at the head of every cursor datagram (UDP to the box's port
// 37519). Integers are 32-bit little-endian:
//
//   offset  size  field
//        0     1  changed        1: a zlib-compressed RGBA cursor image follows; 0: position only
//        1     3  (padding, zero)
//        4     4  x              hotspot position, signed, from the primary monitor's top-left
//        8     4  y
//       12     4  cursor_width   of the current cursor image
//       16     4  cursor_height
//       20     4  screen_width   of the primary monitor
//       24     4  screen_height
#pragma once

#include <cstddef>
#include <cstdint>

struct CursorHeader {
  static constexpr size_t kSize = 28;

  uint8_t changed = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cursor_width = 0;
  int32_t cursor_height = 0;
  int32_t screen_width = 0;
  int32_t screen_height = 0;

  // Writes the 28 bytes to `out`.
  void Write(uint8_t* out) const;
  // Reads a header from the start of `data`; false when fewer than 28 bytes are given.
  static bool Read(const uint8_t* data, size_t length, CursorHeader* header);
};
