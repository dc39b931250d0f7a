/*
 * Serialises CursorHeader to and from its 28-byte little-endian form. Read ignores the padding and
 * any bytes past the header.
 */
#include "virtual_camera/cursor_header.h"

#include <cstring>

namespace {

void PutI32(uint8_t* out, int32_t value) {
  // Going through unsigned keeps the shifts defined for negative positions. For example, -1
  // becomes FF FF FF FF.
  uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t GetI32(const uint8_t* in) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

}  // namespace

void CursorHeader::Write(uint8_t* out) const {
  out[0] = changed;
  // The padding is written as zeros, so identical headers give identical bytes.
  out[1] = out[2] = out[3] = 0;
  PutI32(out + 4, x);
  PutI32(out + 8, y);
  PutI32(out + 12, cursor_width);
  PutI32(out + 16, cursor_height);
  PutI32(out + 20, screen_width);
  PutI32(out + 24, screen_height);
}

bool CursorHeader::Read(const uint8_t* data, size_t length, CursorHeader* header) {
  // Only the first 28 bytes are read; the image that may follow is left to the caller.
  if (!data || !header || length < kSize) return false;
  header->changed = data[0];
  header->x = GetI32(data + 4);
  header->y = GetI32(data + 8);
  header->cursor_width = GetI32(data + 12);
  header->cursor_height = GetI32(data + 16);
  header->screen_width = GetI32(data + 20);
  header->screen_height = GetI32(data + 24);
  return true;
}
