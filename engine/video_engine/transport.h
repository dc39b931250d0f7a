// Transport: where a channel's packets leave the engine (one per box, see UdpTransport).
//
// Threads: SendPacket runs on the channel's pacer thread (and on the encoder thread for packets
// that bypass the pacer); SendRTCPPacket on the channel's process thread and on the socket
// thread that delivered the RTCP being answered. ViESender serialises both under one lock, so an
// implementation sees one call at a time from a given channel.
#pragma once

#include <cstddef>

namespace engine {

class Transport {
 public:
  virtual ~Transport() = default;
  // Answers the number of bytes sent, or a negative value on failure.
  virtual int SendPacket(int channel, const void* data, size_t length) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, size_t length) = 0;
};

}  // namespace engine
