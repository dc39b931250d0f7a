/*
 * Queues packets in two fixed rings, retransmissions and first sends, and releases them by a token
 * bucket. InsertPacket pushes and wakes the process thread when the queue was empty. Process pulls
 * one entry at a time through PopNext, which refills and spends the budget under lock_, and calls
 * the callback outside it.
 */
#include "engine/rtp_rtcp/paced_sender.h"

#include <algorithm>
#include <chrono>

namespace engine {

bool PacedSender::Ring::Push(const Entry& e) {
  // A full ring refuses the entry; the modulo wraps head + size back to the array's start.
  if (size == kQueueCapacity) return false;
  entries[(head + size) % kQueueCapacity] = e;
  ++size;
  return true;
}

// Callers pop only from a non-empty ring; PopNext checks size first.
PacedSender::Entry PacedSender::Ring::Pop() {
  Entry e = entries[head];
  head = (head + 1) % kQueueCapacity;
  --size;
  return e;
}

PacedSender::PacedSender(Clock* clock, Callback* callback, uint32_t target_kbps)
    : clock_(clock), callback_(callback), target_kbps_(target_kbps) {}

void PacedSender::SetTargetBitrate(uint32_t kbps) {
  std::lock_guard<std::mutex> guard(lock_);
  target_kbps_ = kbps;
}

uint32_t PacedSender::TargetBitrateKbps() const {
  std::lock_guard<std::mutex> guard(lock_);
  return target_kbps_;
}

bool PacedSender::InsertPacket(uint16_t sequence_number, int64_t capture_time_ms, size_t bytes,
                               bool retransmission) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    // Taken before the push: only the change from empty to non-empty adjusts the idle credit and
    // wakes the waiter, whose predicate already sees any waiting packet.
    const bool was_idle = media_.size == 0 && retransmissions_.size == 0;
    const Entry e{sequence_number, retransmission, static_cast<uint32_t>(bytes), capture_time_ms,
                  now_ms};
    if (!(retransmission ? retransmissions_ : media_).Push(e)) return false;
    queued_bytes_ += bytes;
    if (!was_idle) return true;
    // The idle pacer was not polled: count no more idle time than one poll interval.
    if (last_process_ms_ >= 0) {
      // Example: last poll at 0 and a packet at 1000 ms: elapsed counts from 995, so the next
      // refill adds only 5 ms of rate. Before the first Process nothing is clamped.
      last_process_ms_ = std::max(last_process_ms_, now_ms - kIdleCreditMs);
    }
  }
  packet_queued_.notify_one();
  return true;
}

void PacedSender::WaitForPacket(int64_t max_wait_ms) {
  std::unique_lock<std::mutex> lock(lock_);
  packet_queued_.wait_for(
      lock, std::chrono::milliseconds(std::max<int64_t>(0, max_wait_ms)),
      [this] { return wait_stopped_ || media_.size != 0 || retransmissions_.size != 0; });
}

void PacedSender::SetWaitStopped(bool stopped) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    wait_stopped_ = stopped;
  }
  packet_queued_.notify_all();
}

bool PacedSender::PopNext(int64_t now_ms, Entry* entry) {
  std::lock_guard<std::mutex> guard(lock_);
  // The first poll only sets the reference time and adds no budget.
  if (last_process_ms_ < 0) last_process_ms_ = now_ms;
  if (now_ms > last_process_ms_) {
    const int64_t elapsed = std::min<int64_t>(now_ms - last_process_ms_, kMaxBudgetMs);
    double rate_bps = target_kbps_ * 1000.0 * kPaceMultiplier;
    // The oldest waiting packet leaves within about kMaxQueueDrainMs of its queueing.
    const Entry* oldest = media_.Front() ? media_.Front() : retransmissions_.Front();
    if (oldest != nullptr) {
      const int64_t left_ms =
          std::max<int64_t>(5, kMaxQueueDrainMs - (now_ms - oldest->enqueue_ms));
      // Example: 100 000 bytes queued, the oldest 5 ms ago: 10 ms left asks 80 Mbit/s, which the
      // next line caps at about 52 Mbit/s.
      rate_bps = std::max(rate_bps, queued_bytes_ * 8.0 * 1000.0 / left_ms);
    }
    rate_bps = std::min(rate_bps, kMaxBurstBytes * 8.0 * 1000.0 / kBurstWindowMs);
    budget_bytes_ = std::min({budget_bytes_ + rate_bps * elapsed / 8000.0,
                              rate_bps * kMaxBudgetMs / 8000.0, kMaxBurstBytes});
    last_process_ms_ = now_ms;
  }
  if (budget_bytes_ <= 0) return false;
  Ring* ring = retransmissions_.size ? &retransmissions_ : media_.size ? &media_ : nullptr;
  if (ring == nullptr) {
    budget_bytes_ = std::min(budget_bytes_, 0.0 + 1500);  // idle: keep no more than one packet
    return false;
  }
  *entry = ring->Pop();
  queued_bytes_ -= entry->bytes;
  // Overdrawing leaves the budget negative; later calls send nothing until refills lift it above
  // 0.
  budget_bytes_ -= entry->bytes;
  return true;
}

void PacedSender::Process() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  Entry entry;
  // One now_ms for the whole loop: after the first PopNext elapsed is 0, so the loop only spends
  // what is left.
  while (PopNext(now_ms, &entry)) {
    callback_->TimeToSendPacket(entry.sequence_number, entry.capture_time_ms, entry.retransmission);
  }
}

size_t PacedSender::QueueSizePackets() const {
  std::lock_guard<std::mutex> guard(lock_);
  return media_.size + retransmissions_.size;
}

size_t PacedSender::QueueSizeBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queued_bytes_;
}

}  // namespace engine
