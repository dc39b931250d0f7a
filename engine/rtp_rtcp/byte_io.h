// Big-endian byte readers and writers with explicit bounds, for the RTP/RTCP wire formats.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

inline uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadU24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void WriteU24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Appends big-endian values to a fixed buffer; once a write would pass the end, every later
// write is refused and ok() stays false.
class ByteWriter {
 public:
  ByteWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  bool ok() const { return ok_; }
  size_t size() const { return size_; }
  uint8_t* at(size_t offset) { return buffer_ + offset; }
  bool Reserve(size_t n) {
    if (!ok_ || capacity_ - size_ < n) return ok_ = false;
    return true;
  }
  void U8(uint8_t v) {
    if (Reserve(1)) buffer_[size_++] = v;
  }
  void U16(uint16_t v) {
    if (Reserve(2)) WriteU16(buffer_ + size_, v), size_ += 2;
  }
  void U24(uint32_t v) {
    if (Reserve(3)) WriteU24(buffer_ + size_, v), size_ += 3;
  }
  void U32(uint32_t v) {
    if (Reserve(4)) WriteU32(buffer_ + size_, v), size_ += 4;
  }
  void Bytes(const void* data, size_t n);
  void Zeros(size_t n);

 private:
  uint8_t* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  bool ok_ = true;
};

}  // namespace engine
