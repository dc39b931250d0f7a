/*
 * Maps reported loss (in 1/256) to FEC rates and FEC packet counts.
 */
#include "engine/rtp_rtcp/fec_rate.h"

#include <algorithm>

namespace engine {

FecParameters DeltaFecParameters(uint8_t fraction_lost) {
  FecParameters p;
  p.fec_rate = std::min(128, 16 + 2 * fraction_lost);
  return p;
}

FecParameters KeyFecParameters(uint8_t fraction_lost) {
  FecParameters p;
  p.fec_rate = std::min(192, DeltaFecParameters(fraction_lost).fec_rate * 3 / 2);
  return p;
}

int NumFecPackets(int media_packets, int fec_rate) {
  if (media_packets <= 0 || fec_rate <= 0) return 0;
  // Rounds up: 10 media packets at rate 16 give (160 + 255) / 256 = 1. There are never more FEC
  // packets than media packets.
  const int n = (media_packets * fec_rate + 255) / 256;
  return std::min(n, media_packets);
}

}  // namespace engine
