/*
 * Supplies the process-wide real clock: milliseconds read from the steady clock, which never goes
 * backwards, behind the Clock interface.
 */
#include "engine/video_engine/clock.h"

#include <chrono>

namespace engine {

namespace {

class RealTimeClock : public Clock {
 public:
  int64_t TimeInMilliseconds() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock* Clock::GetRealTimeClock() {
  // A function-local static is built once, even when first calls race.
  static RealTimeClock* clock = new RealTimeClock();  // process lifetime, never deleted
  return clock;
}

}  // namespace engine
