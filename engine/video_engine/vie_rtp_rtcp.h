// ViERTP_RTCP: RTP/RTCP settings of a channel.
//
// Ownership: lives in the engine; GetInterface / Release count references.
// Threads: the proxy's thread, before sending starts. Every call answers 0, or -1 for an
// unknown channel ("%s: Channel %d doesn't exist") or a refused setting.
#pragma once

#include <cstdint>

#include "engine/video_engine/video_engine.h"
#include "engine/video_engine/vie_channel.h"

namespace engine {

enum StreamType {
  kViEStreamTypeNormal = 0,
  kViEStreamTypeRtx = 1,
};

class ViERTP_RTCP {
 public:
  static ViERTP_RTCP* GetInterface(VideoEngine* engine);

  virtual int Release() = 0;
  virtual int SetLocalSSRC(int video_channel, unsigned int ssrc,
                           StreamType usage = kViEStreamTypeNormal,
                           unsigned char simulcast_idx = 0) = 0;
  virtual int GetLocalSSRC(int video_channel, unsigned int& ssrc) const = 0;
  virtual int SetHybridNACKFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                                     unsigned char payload_typeFEC) = 0;
  virtual int SetRembStatus(int video_channel, bool sender, bool receiver) = 0;
  virtual int SetKeyFrameRequestMethod(int video_channel, ViEKeyFrameRequestMethod method) = 0;
  virtual int SetSendVideoFramePropertyStatus(int video_channel, bool enable, int id) = 0;

 protected:
  virtual ~ViERTP_RTCP() = default;
};

}  // namespace engine
