/*
 * Keeps one loss tally per reporting SSRC in a fixed table. Add finds or claims the reporter's
 * entry through Find, weights each block's fraction_lost by the packets it newly covers, and
 * answers the weighted mean once kMinPackets are covered, then starts the next tally.
 */
#include "engine/rtp_rtcp/loss_accumulator.h"

#include <algorithm>

namespace engine {

LossAccumulator::Reporter* LossAccumulator::Find(uint32_t ssrc) {
  Reporter* replace = &reporters_[0];
  for (Reporter& r : reporters_) {
    if (r.used && r.ssrc == ssrc) return &r;
    // Keeps the first unused entry it meets; while all are used, moves to the one with the
    // smallest last_heard.
    if (replace->used && (!r.used || r.last_heard < replace->last_heard)) replace = &r;
  }
  *replace = Reporter();
  replace->ssrc = ssrc;
  return replace;
}

size_t LossAccumulator::ReporterCount() const {
  size_t count = 0;
  for (const Reporter& r : reporters_) count += r.used ? 1 : 0;
  return count;
}

bool LossAccumulator::Add(uint32_t reporter_ssrc, uint8_t fraction_lost,
                          uint32_t extended_highest_sequence, uint8_t* fraction_lost_out) {
  Reporter& r = *Find(reporter_ssrc);
  r.last_heard = ++arrivals_;
  if (!r.used) {
    // The first block has no start to measure from: it stands for itself.
    r.used = true;
    r.last_highest = extended_highest_sequence;
    *fraction_lost_out = fraction_lost;
    return true;
  }
  // A block older than the last one (reordered) or a restarted box covers nothing new.
  const int64_t covered = static_cast<int32_t>(extended_highest_sequence - r.last_highest) > 0
                              ? static_cast<int64_t>(extended_highest_sequence - r.last_highest)
                              : 0;
  if (covered == 0) return false;
  r.last_highest = extended_highest_sequence;
  r.expected += covered;
  // Example: 10 packets at 64 and then 10 at 0 give 640 / 20 = 32.
  r.lost_q8 += covered * fraction_lost;
  if (r.expected < kMinPackets) return false;
  *fraction_lost_out = static_cast<uint8_t>(std::min<int64_t>(255, r.lost_q8 / r.expected));
  r.expected = 0;
  r.lost_q8 = 0;
  return true;
}

}  // namespace engine
