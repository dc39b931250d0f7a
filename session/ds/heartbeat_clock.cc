/*
 * Counts ticks since the last heartbeat; with loss_ticks 45, the 45th silent tick and every later
 * one return kLost.
 */
#include "session/ds/heartbeat_clock.h"

HeartbeatClock::Beat HeartbeatClock::OnTick(bool projection_set) {
  if (!projection_set) {
    misses_ = 0;
    return Beat::kIdle;
  }
  ++misses_;
  return misses_ >= loss_ticks_ ? Beat::kLost : Beat::kAlive;
}

void HeartbeatClock::OnHeartBeat() {
  if (misses_ > 0) misses_ = 0;
}
