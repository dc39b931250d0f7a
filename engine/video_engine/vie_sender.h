// ViESender: the channel's fan-out of every RTP and RTCP packet to the registered transports.
//
// At most kMaxTransports transports, in registration order; each gets the same packet in the
// same order, so every box sees the identical stream. A send answers the byte count of the
// last transport in the list (what the RTP module's statistics see), -1 with none registered.
// Threads: any; the list and the loop are under the sender's lock.
#pragma once

#include <cstddef>
#include <mutex>

#include "engine/video_engine/transport.h"

namespace engine {

class ViESender : public Transport {
 public:
  static constexpr size_t kMaxTransports = 4;

  explicit ViESender(int channel_id) : channel_id_(channel_id) {}

  // Appends `transport`; when four are registered already it is not added. Answers 0.
  int RegisterSendTransport(Transport* transport);
  size_t NumTransports() const;

  int SendPacket(int channel, const void* data, size_t length) override;
  int SendRTCPPacket(int channel, const void* data, size_t length) override;

 private:
  const int channel_id_;
  mutable std::mutex lock_;
  Transport* transports_[kMaxTransports] = {};
  size_t count_ = 0;
};

}  // namespace engine
