// LossAccumulator: turns the boxes' report blocks into loss figures over at least 20 packets.
//
// A box puts a report block into every compound RTCP packet, and the ones that ride with a NACK
// or PLI cover only the few milliseconds since its previous packet: on their own they read 0 or
// 100 %. Weighting each block by the packets it covers (the growth of its extended highest
// sequence number) and answering once 20 packets are covered gives the estimator a steady figure,
// as bandwidth estimators commonly do. One accumulator per reporting box (keyed by its SSRC).
// Not thread-safe: the channel calls it under its feedback lock.
#pragma once

#include <cstdint>
#include <map>

namespace engine {

class LossAccumulator {
 public:
  static constexpr int64_t kMinPackets = 20;

  // Takes one block from `reporter_ssrc`. Answers true and sets `fraction_lost` (1/256) when the
  // blocks since the last answer cover at least kMinPackets packets.
  bool Add(uint32_t reporter_ssrc, uint8_t fraction_lost, uint32_t extended_highest_sequence,
           uint8_t* fraction_lost_out);

 private:
  struct Reporter {
    bool seen = false;
    uint32_t last_highest = 0;
    int64_t expected = 0;
    int64_t lost_q8 = 0;  // lost packets x 256
  };
  std::map<uint32_t, Reporter> reporters_;
};

}  // namespace engine
