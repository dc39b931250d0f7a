// Helpers shared by the fuzz targets: exact-size copies of input pieces (so a read one byte past
// a piece is a heap overflow under AddressSanitizer) and a reader that cuts one fuzz input into
// a sequence of records.
//
// Record layout: one kind byte, a 16-bit big-endian length, then that many bytes (cut short at
// the end of the input). The kind's meaning belongs to each target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzz {

// A heap block of exactly `length` bytes (never null, even for length 0).
class ExactCopy {
 public:
  ExactCopy(const uint8_t* data, size_t length)
      : bytes_(new uint8_t[length == 0 ? 0 : length]), length_(length) {
    if (length > 0) std::memcpy(bytes_.get(), data, length);
  }
  const uint8_t* data() const { return bytes_.get(); }
  const char* chars() const { return reinterpret_cast<const char*>(bytes_.get()); }
  size_t size() const { return length_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t length_;
};

class RecordReader {
 public:
  RecordReader(const uint8_t* data, size_t length) : p_(data), end_(data + length) {}

  // The next record; false at the end of the input.
  bool Next(uint8_t* kind, const uint8_t** data, size_t* length) {
    if (end_ - p_ < 3) return false;
    *kind = p_[0];
    size_t wanted = static_cast<size_t>(p_[1]) << 8 | p_[2];
    p_ += 3;
    const size_t left = static_cast<size_t>(end_ - p_);
    if (wanted > left) wanted = left;
    *data = p_;
    *length = wanted;
    p_ += wanted;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace fuzz
