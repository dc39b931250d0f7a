// The engine's own interface objects: ViEBase, ViERTP_RTCP and ViENetwork, each a component of
// the engine created by its first GetInterface.
// Threads: see the interface headers.
#pragma once

#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_network.h"
#include "engine/video_engine/vie_rtp_rtcp.h"

namespace engine {

// Serves both as the public ViEBase and as an engine component, so it can be kept in the engine's
// component slot.
class ViEBaseImpl : public ViEBase, public ViEComponent {
 public:
  // Keeps the engine it was built for for its whole life; the pointer is never reassigned.
  explicit ViEBaseImpl(VideoEngineImpl* engine) : engine_(engine) {}
  int Release() override;
  int Init() override;
  int CreateChannel(int& video_channel) override;
  int DeleteChannel(int video_channel) override;
  int StartSend(int video_channel) override;
  int StopSend(int video_channel) override;
  int StartReceive(int video_channel) override;
  int StopReceive(int video_channel) override;

 private:
  // Looks up the channel and traces an error naming `function` when it is unknown; answers null
  // then.
  ViEChannel* Channel(int video_channel, const char* function);
  VideoEngineImpl* const engine_;
};

// Serves RTP/RTCP settings for a single stream only: SetLocalSSRC refuses RTX and any non-zero
// simulcast index.
class ViERTP_RTCPImpl : public ViERTP_RTCP, public ViEComponent {
 public:
  explicit ViERTP_RTCPImpl(VideoEngineImpl* engine) : engine_(engine) {}
  int Release() override;
  int SetLocalSSRC(int video_channel, unsigned int ssrc, StreamType usage,
                   unsigned char simulcast_idx) override;
  int GetLocalSSRC(int video_channel, unsigned int& ssrc) const override;
  int SetHybridNACKFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                             unsigned char payload_typeFEC) override;
  int SetRembStatus(int video_channel, bool sender, bool receiver) override;
  int SetKeyFrameRequestMethod(int video_channel, ViEKeyFrameRequestMethod method) override;
  int SetSendVideoFramePropertyStatus(int video_channel, bool enable, int id) override;

 private:
  // Declared const so that GetLocalSSRC, a const call, can use it.
  ViEChannel* Channel(int video_channel, const char* function) const;
  VideoEngineImpl* const engine_;
};

// Handles transport registration and incoming packets; incoming RTP is only checked against the
// channel id, while RTCP goes on to the channel.
class ViENetworkImpl : public ViENetwork, public ViEComponent {
 public:
  explicit ViENetworkImpl(VideoEngineImpl* engine) : engine_(engine) {}
  int Release() override;
  int RegisterSendTransport(int video_channel, Transport& transport) override;
  int ReceivedRTPPacket(int video_channel, const void* data, size_t length) override;
  int ReceivedRTCPPacket(int video_channel, const void* data, size_t length) override;

 private:
  ViEChannel* Channel(int video_channel, const char* function);
  VideoEngineImpl* const engine_;
};

}  // namespace engine
