// Clock: the engine's time source, injected so tests run on simulated time.
//
// Threads: TimeInMilliseconds may be called from any thread. SimulatedClock is advanced by the
// test thread; reads from engine threads see the new value (atomic).
#pragma once

#include <atomic>
#include <cstdint>

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds.
  virtual int64_t TimeInMilliseconds() const = 0;
  // The process-wide monotonic clock; never deleted.
  static Clock* GetRealTimeClock();
};

class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t start_ms) : now_ms_(start_ms) {}
  int64_t TimeInMilliseconds() const override { return now_ms_.load(); }
  void AdvanceTimeMilliseconds(int64_t ms) { now_ms_ += ms; }

 private:
  std::atomic<int64_t> now_ms_;
};

}  // namespace engine
