/*
 * Stores whole RTP packets at slot sequence mod capacity, each slot in a 64-slot block allocated
 * on its first Put. Put overwrites a slot and clears its send times, MarkSent records the first
 * send or a resend, and Get copies a packet out; a retransmission read needs the first send
 * recorded and the resend interval passed.
 */
#include "engine/rtp_rtcp/packet_history.h"

#include <cstring>

namespace engine {

namespace {
// The smallest power of two at or above `n`, within 1..65536.
size_t SequenceRingSize(size_t n) {
  // Example: 3000 gives 4096, 0 gives 1, and anything above 65536 gives 65536.
  size_t size = 1;
  while (size < n && size < 65536) size <<= 1;
  return size;
}
}  // namespace

// ceil(capacity / 64) block pointers, all null at first: 4096 slots take 64.
RtpPacketHistory::RtpPacketHistory(size_t capacity)
    : capacity_(SequenceRingSize(capacity)),
      blocks_(new std::unique_ptr<Block>[(capacity_ + kSlotsPerBlock - 1) / kSlotsPerBlock]) {}

RtpPacketHistory::Slot* RtpPacketHistory::Find(uint16_t sequence_number) {
  const size_t index = sequence_number % capacity_;
  Block* block = BlockOf(index);
  if (block == nullptr) return nullptr;
  Slot& slot = block->slots[index % kSlotsPerBlock];
  if (!slot.used || slot.sequence_number != sequence_number) return nullptr;
  return &slot;
}

bool RtpPacketHistory::Put(const uint8_t* packet, size_t length, uint16_t sequence_number,
                           int64_t capture_time_ms, StorageType storage) {
  if (packet == nullptr || length == 0 || length > kMaxRtpPacketSize) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const size_t index = sequence_number % capacity_;
  std::unique_ptr<Block>& block = blocks_[index / kSlotsPerBlock];
  if (!block) block.reset(new Block);
  Slot& slot = block->slots[index % kSlotsPerBlock];
  slot.used = true;
  slot.sequence_number = sequence_number;
  slot.length = static_cast<uint16_t>(length);
  slot.storage = storage;
  slot.capture_time_ms = capture_time_ms;
  // Cleared so a rewritten slot cannot be resent before its own first send is marked.
  slot.last_send_ms = -1;
  slot.last_resend_ms = -1;
  std::memcpy(block->bytes[index % kSlotsPerBlock], packet, length);
  return true;
}

size_t RtpPacketHistory::Get(uint16_t sequence_number, bool for_retransmission, int64_t now_ms,
                             int64_t min_resend_interval_ms, uint8_t* out,
                             int64_t* capture_time_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  const Slot* slot = Find(sequence_number);
  if (slot == nullptr) return 0;
  // A plain read for the first send skips these checks; a resend needs a retransmittable, already
  // sent packet and, once resent, min_resend_interval_ms between resends.
  if (for_retransmission) {
    if (slot->storage != kAllowRetransmission) return 0;
    if (slot->last_send_ms < 0) return 0;  // still waiting for its first send
    if (slot->last_resend_ms >= 0 && now_ms - slot->last_resend_ms < min_resend_interval_ms) {
      return 0;
    }
  }
  const size_t index = sequence_number % capacity_;
  std::memcpy(out, BlockOf(index)->bytes[index % kSlotsPerBlock], slot->length);
  if (capture_time_ms) *capture_time_ms = slot->capture_time_ms;
  return slot->length;
}

void RtpPacketHistory::MarkSent(uint16_t sequence_number, int64_t now_ms, bool retransmission) {
  std::lock_guard<std::mutex> guard(lock_);
  Slot* slot = Find(sequence_number);
  // A number that was overwritten or never stored is ignored.
  if (slot == nullptr) return;
  (retransmission ? slot->last_resend_ms : slot->last_send_ms) = now_ms;
}

}  // namespace engine
