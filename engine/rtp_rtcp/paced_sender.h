// PacedSender: spreads queued packets over time, so a key frame neither bursts into the box's
// socket buffer nor holds up the pictures behind it.
//
// A token bucket: every Process call adds budget = pacing rate x elapsed time, and queued packets
// go while budget is left. The budget never exceeds kMaxBurstBytes (nor 30 ms worth of the
// rate), and the pacing rate never exceeds kMaxBurstBytes per kBurstWindowMs, so in any window of
// W ms at most kMaxBurstBytes + W x that rate leave (plus the packet that overdraws): a box
// reading at that rate never has more than kMaxBurstBytes waiting in its socket buffer, about 45
// full packets, which with the kernel's per-datagram overhead take about half of the 212 992-byte
// default receive buffer.
// Pacing rate = kPaceMultiplier x target, raised when needed so that whatever is queued leaves
// within about kMaxQueueDrainMs of its oldest packet's queueing: a key frame of 100-150 kB is
// out in about 15-25 ms (the burst bound's rate) instead of 200 ms at the steady rate, and the
// large P pictures of scrolling text (20-40 kB) are not spread over tens of milliseconds either,
// which set the latency tail. Retransmissions go ahead of first transmissions.
// The queue is a fixed ring; when it is full the new entry is refused and the caller sends the
// packet at once.
//
// An idle pacer is not polled: the process thread sleeps in WaitForPacket until a packet is
// queued. A packet queued into an empty queue gets at most kIdleCreditMs of budget on top of the
// idle packet, as it would from a poll every kIdleCreditMs, so a long sleep does not turn into a
// burst either.
//
// Threads: InsertPacket on the encoder and socket threads, SetTargetBitrate and SetWaitStopped on
// any thread, Process and WaitForPacket on the channel's process thread. The callback runs on
// the process thread without the pacer's lock held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/video_engine/clock.h"

namespace engine {

class PacedSender {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Sends the stored packet `sequence_number` now; answers the bytes sent (0: nothing sent).
    virtual size_t TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms,
                                    bool retransmission) = 0;
  };

  static constexpr double kPaceMultiplier = 2.5;
  static constexpr int64_t kMaxQueueDrainMs = 15;
  static constexpr int64_t kMaxBudgetMs = 30;
  static constexpr double kMaxBurstBytes = 65536;
  static constexpr int64_t kBurstWindowMs = 10;  // the highest rate: ~52 Mbit/s
  static constexpr size_t kQueueCapacity = 4096;
  static constexpr int64_t kIdleCreditMs = 5;

  PacedSender(Clock* clock, Callback* callback, uint32_t target_kbps);

  void SetTargetBitrate(uint32_t kbps);
  uint32_t TargetBitrateKbps() const;
  // Queues a packet; false when the queue is full.
  bool InsertPacket(uint16_t sequence_number, int64_t capture_time_ms, size_t bytes,
                    bool retransmission);
  // Sends what the budget allows.
  void Process();
  // Returns when a packet is queued (at once when one is waiting), when waits are stopped, or
  // after `max_wait_ms` of real time.
  void WaitForPacket(int64_t max_wait_ms);
  // While stopped, WaitForPacket returns at once (the process thread is being joined).
  void SetWaitStopped(bool stopped);
  size_t QueueSizePackets() const;
  size_t QueueSizeBytes() const;

 private:
  struct Entry {
    uint16_t sequence_number;
    bool retransmission;
    uint32_t bytes;
    int64_t capture_time_ms;
    int64_t enqueue_ms;
  };
  struct Ring {
    Entry entries[kQueueCapacity];
    size_t head = 0;
    size_t size = 0;
    bool Push(const Entry& e);
    Entry Pop();
    const Entry* Front() const { return size ? &entries[head] : nullptr; }
  };
  bool PopNext(int64_t now_ms, Entry* entry);

  Clock* const clock_;
  Callback* const callback_;
  mutable std::mutex lock_;
  std::condition_variable packet_queued_;
  bool wait_stopped_ = false;
  uint32_t target_kbps_;
  double budget_bytes_ = 0;
  int64_t last_process_ms_ = -1;
  size_t queued_bytes_ = 0;
  Ring media_;
  Ring retransmissions_;
};

}  // namespace engine
