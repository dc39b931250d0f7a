// ViEBase: engine initialisation, channels and their send/receive switches.
//
// Ownership: the object lives in the engine; GetInterface adds a reference, Release removes one
// and answers the count left. Threads: the proxy's thread.
#pragma once

#include "engine/video_engine/video_engine.h"

namespace engine {

class ViEBase {
 public:
  static ViEBase* GetInterface(VideoEngine* engine);

  virtual int Release() = 0;
  virtual int Init() = 0;
  virtual int CreateChannel(int& video_channel) = 0;
  virtual int DeleteChannel(int video_channel) = 0;
  virtual int StartSend(int video_channel) = 0;
  virtual int StopSend(int video_channel) = 0;
  virtual int StartReceive(int video_channel) = 0;
  virtual int StopReceive(int video_channel) = 0;

 protected:
  virtual ~ViEBase() = default;
};

}  // namespace engine
