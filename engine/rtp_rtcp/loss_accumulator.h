// LossAccumulator: turns the boxes' report blocks into loss figures over at least 20 packets.
//
// A box puts a report block into every compound RTCP packet, and the ones that ride with a NACK
// or PLI cover only the few milliseconds since its previous packet: on their own they read 0 or
// 100 %. Weighting each block by the packets it covers (the growth of its extended highest
// sequence number) and answering once 20 packets are covered gives the estimator a steady figure,
// as bandwidth estimators commonly do. One accumulator per reporting box (keyed by its SSRC), in
// a fixed table: a report from a further SSRC replaces the reporter heard from longest ago, so
// whatever SSRCs a box (or a forged packet) names, the table never grows.
// Not thread-safe: the channel calls it under its feedback lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class LossAccumulator {
 public:
  static constexpr int64_t kMinPackets = 20;
  // At most two boxes report; the rest of the table is room for a box that changes its SSRC.
  static constexpr size_t kMaxReporters = 8;

  // Takes one block from `reporter_ssrc`. Answers true and sets `fraction_lost` (1/256) when the
  // blocks since the last answer cover at least kMinPackets packets.
  bool Add(uint32_t reporter_ssrc, uint8_t fraction_lost, uint32_t extended_highest_sequence,
           uint8_t* fraction_lost_out);
  // Reporters currently kept (at most kMaxReporters).
  size_t ReporterCount() const;

 private:
  struct Reporter {
    bool used = false;
    uint32_t ssrc = 0;
    uint64_t last_heard = 0;  // order of arrival, for replacing the longest silent
    uint32_t last_highest = 0;
    int64_t expected = 0;
    int64_t lost_q8 = 0;  // lost packets x 256
  };
  // The reporter's entry, or a fresh one in place of an unused or the longest silent entry.
  Reporter* Find(uint32_t ssrc);

  Reporter reporters_[kMaxReporters];
  uint64_t arrivals_ = 0;
};

}  // namespace engine
