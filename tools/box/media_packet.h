// One video packet as the box keeps it after RTP parsing and RED unwrapping.
#pragma once

#include <cstdint>
#include <vector>

enum class PacketOrigin {
  kReceived,       // arrived in time, first try
  kRetransmitted,  // arrived after the box had asked for it with a NACK
  kRecoveredFec,   // rebuilt from ULPFEC
};

// Frame-property element bits (the sender sets them on every packet).
constexpr uint32_t kPropertyKeyBit = 1u << 15;
constexpr uint32_t kPropertyFirstBit = 1u << 21;

struct MediaPacket {
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t payload_type = 0;
  bool marker = false;
  bool has_property = false;
  uint32_t property = 0;  // frame-property value, 24 bits
  std::vector<uint8_t> payload;
  int64_t arrival_ms = 0;
  PacketOrigin origin = PacketOrigin::kReceived;
  // False for the number of an FEC packet: it holds a place in the sequence (pictures lie
  // between such numbers) but carries no picture data.
  bool is_media = true;
  // For an FEC packet: its sequence base (unwrapped) and the distance between the first two
  // packets it protects (0 when it protects one). FEC packet k of a group covers packets k,
  // k + n, k + 2n ... of the group, n being the number of FEC packets after the group.
  int64_t fec_base = 0;
  int fec_stride = 0;

  bool first_of_picture() const { return has_property && (property & kPropertyFirstBit) != 0; }
};

// Sequence number unwrapping: 16-bit numbers in, a monotonic 64-bit count out, taking the
// nearest interpretation of each number relative to the last one.
class SeqUnwrapper {
 public:
  int64_t Unwrap(uint16_t seq) {
    if (!started_) {
      started_ = true;
      last_ = seq;
      return last_;
    }
    int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(last_)));
    int64_t value = last_ + delta;
    if (value > last_) last_ = value;
    return value;
  }

 private:
  bool started_ = false;
  int64_t last_ = 0;
};
