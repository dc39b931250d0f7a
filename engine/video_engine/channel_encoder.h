// ChannelEncoder: what the channel's send side calls on the encoder side.
//
// Ownership: a ViEChannel owns its ChannelEncoder once ViEChannel::SetEncoder has handed it over
// and deletes it in the channel's destructor, after the channel's own threads have stopped.
// The coding side (ViEEncoder) implements it.
//
// Threads:
//   OnNetworkChanged            - the socket thread that delivered the RTCP report (receiver
//                                 report or REMB) that produced a new estimate.
//   OnReceivedIntraFrameRequest - the socket thread that delivered the PLI or FIR.
// Neither is called while the channel holds any of its locks, so the encoder side may call
// straight back into the channel (SetPacerTargetBitrate, SetTargetSendBitrate, GetSendRates).
#pragma once

#include <cstdint>

namespace engine {

class ChannelEncoder {
 public:
  virtual ~ChannelEncoder() = default;

  // A new send-side estimate: bitrate in bit/s, fraction lost in 1/256 units (RTCP form),
  // round-trip time in ms (0 while unknown).
  virtual void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t rtt_ms) = 0;

  // A box asked for a key frame (PLI or FIR): the next picture should be an IDR picture.
  virtual void OnReceivedIntraFrameRequest() = 0;
};

}  // namespace engine
