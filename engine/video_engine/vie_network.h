// ViENetwork: the channel's transports and the packets received for it.
//
// Ownership: lives in the engine; GetInterface / Release count references. Registered
// transports are not owned.
// Threads: RegisterSendTransport on the proxy's thread (refused while sending);
// ReceivedRTPPacket / ReceivedRTCPPacket on the receiving transport's socket thread.
#pragma once

#include <cstddef>

#include "engine/video_engine/transport.h"
#include "engine/video_engine/video_engine.h"

namespace engine {

class ViENetwork {
 public:
  static ViENetwork* GetInterface(VideoEngine* engine);

  virtual int Release() = 0;
  virtual int RegisterSendTransport(int video_channel, Transport& transport) = 0;
  virtual int ReceivedRTPPacket(int video_channel, const void* data, size_t length) = 0;
  virtual int ReceivedRTCPPacket(int video_channel, const void* data, size_t length) = 0;

 protected:
  virtual ~ViENetwork() = default;
};

}  // namespace engine
