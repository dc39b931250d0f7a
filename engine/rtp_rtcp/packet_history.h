// RtpPacketHistory: the send history, a fixed ring of whole RTP packets indexed by sequence
// number (slot = sequence number mod capacity). A slot remembers which sequence number it holds,
// so a lookup of a number that has been overwritten finds nothing. The capacity divides 65536
// (a power of two), so consecutive numbers take consecutive slots across the wrap too.
//
// Threads: Put on the encoder thread, Get / MarkResent on the pacer and socket threads; all
// under the history's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/rtp_rtcp/rtp_packet.h"

namespace engine {

enum StorageType {
  kDontStore = 0,
  kDontRetransmit = 1,
  kAllowRetransmission = 2,
};

class RtpPacketHistory {
 public:
  // `capacity`: a power of two up to 65536 (the owner sizes it; see RtpSender).
  explicit RtpPacketHistory(size_t capacity);

  // Stores a copy (at most kMaxRtpPacketSize bytes, else false).
  bool Put(const uint8_t* packet, size_t length, uint16_t sequence_number, int64_t capture_time_ms,
           StorageType storage);
  // Copies the packet into `out` (capacity kMaxRtpPacketSize). With `for_retransmission`, a packet
  // stored without retransmission, not sent yet, or already resent less than
  // `min_resend_interval_ms` ago is refused. The first resend is never held back: a box that
  // reports a gap at once (a short path) must not wait for a second NACK.
  // Answers the length, or 0.
  size_t Get(uint16_t sequence_number, bool for_retransmission, int64_t now_ms,
             int64_t min_resend_interval_ms, uint8_t* out, int64_t* capture_time_ms);
  // Notes that the packet left at `now_ms` (first send), or was resent.
  void MarkSent(uint16_t sequence_number, int64_t now_ms, bool retransmission = false);

 private:
  struct Slot {
    bool used = false;
    uint16_t sequence_number = 0;
    uint16_t length = 0;
    StorageType storage = kDontStore;
    int64_t capture_time_ms = 0;
    int64_t last_send_ms = -1;
    int64_t last_resend_ms = -1;
  };
  // Slots come in blocks, each allocated when the first packet lands in it: a new channel costs
  // a table of pointers, not the ~12 MB a full history of the sender's size holds (a stream of
  // a few Mbit/s fills it within a minute). The packet bytes stay uninitialised until written.
  static constexpr size_t kSlotsPerBlock = 64;
  struct Block {
    Slot slots[kSlotsPerBlock];
    uint8_t bytes[kSlotsPerBlock][kMaxRtpPacketSize];
  };

  // The block holding slot `index`; null when none was written yet.
  Block* BlockOf(size_t index) const { return blocks_[index / kSlotsPerBlock].get(); }
  // The slot holding `sequence_number`, or null.
  Slot* Find(uint16_t sequence_number);

  std::mutex lock_;
  const size_t capacity_;
  std::unique_ptr<std::unique_ptr<Block>[]> blocks_;
};

}  // namespace engine
