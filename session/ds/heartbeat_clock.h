// HeartbeatClock: the engine's liveness count. Every clock tick while a projection is set (its
// link_num above 0) counts one miss; a heartbeat from any box clears the count; at the loss limit
// the projection is given up. The count starts when the projection is set, before any box has
// answered, so a box that never answers is given up on the same way.
//
// Threads: the session's network thread only.
#pragma once

class HeartbeatClock {
 public:
  static constexpr int kDefaultPeriodMs = 2000;
  static constexpr int kDefaultLossTicks = 45;

  enum class Beat {
    kIdle,  // no projection: the count is cleared
    kLost,  // the loss limit was reached
    kAlive  // still within the limit
  };

  HeartbeatClock(int period_ms, int loss_ticks) : period_ms_(period_ms), loss_ticks_(loss_ticks) {}

  // One tick; `projection_set` is whether a projection (link_num above 0) is set.
  Beat OnTick(bool projection_set);
  // A heartbeat from any box.
  void OnHeartBeat();

  int period_ms() const { return period_ms_; }
  int misses() const { return misses_; }

 private:
  const int period_ms_;
  const int loss_ticks_;
  int misses_ = 0;
};
