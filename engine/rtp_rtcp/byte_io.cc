/*
 * Out-of-line ByteWriter writes: an empty write changes nothing, and a refused Reserve leaves
 * size_ as it was.
 */
#include "engine/rtp_rtcp/byte_io.h"

#include <cstring>

namespace engine {

void ByteWriter::Bytes(const void* data, size_t n) {
  if (n == 0 || !Reserve(n)) return;
  std::memcpy(buffer_ + size_, data, n);
  size_ += n;
}

void ByteWriter::Zeros(size_t n) {
  if (n == 0 || !Reserve(n)) return;
  std::memset(buffer_ + size_, 0, n);
  size_ += n;
}

}  // namespace engine
