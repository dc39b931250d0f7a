// How much ULPFEC protection a picture gets, from the loss the boxes report.
//
// Rates are in 1/256 units: a group of n protected media packets gets ceil(n x rate / 256) FEC
// packets (at least one while the rate is above 0), each covering every k-th packet of the
// group (interleaved), so k scattered losses in a group can be repaired.
//
//   delta pictures: rate = min(128, 16 + 2 x fraction_lost)   (6 % at no loss, 50 % at most)
//   key pictures:   rate = min(192, delta rate x 3 / 2)        (a lost key frame costs most)
//
// NACK repairs what FEC misses; FEC saves the round trip for the common single loss.
#pragma once

#include <cstdint>

namespace engine {

struct FecParameters {
  int fec_rate = 0;  // 0..255
  bool use_uep_protection = false;
  int max_fec_frames = 1;
  int fec_mask_type = 0;  // 0: interleaved (random loss)
  bool operator==(const FecParameters& o) const {
    return fec_rate == o.fec_rate && use_uep_protection == o.use_uep_protection &&
           max_fec_frames == o.max_fec_frames && fec_mask_type == o.fec_mask_type;
  }
  bool operator!=(const FecParameters& o) const { return !(*this == o); }
};

FecParameters DeltaFecParameters(uint8_t fraction_lost);
FecParameters KeyFecParameters(uint8_t fraction_lost);
// FEC packets for a group of `media_packets` at `fec_rate`.
int NumFecPackets(int media_packets, int fec_rate);

}  // namespace engine
