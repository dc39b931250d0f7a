// ViECapture: external capture devices and their connection to a channel's encoder.
//
// Ownership: lives in the engine (a component); GetInterface adds a reference, Release removes one
// and answers the count left. The engine owns every capture device; a released device is stopped
// and deleted at once.
// Threads: the proxy's and the screen source's set-up thread. Every call answers 0 or -1.
#pragma once

#include "engine/capture/vie_external_capture.h"
#include "engine/video_engine/video_engine.h"

namespace engine {

class ViECapture {
 public:
  static ViECapture* GetInterface(VideoEngine* engine);

  virtual int Release() = 0;
  // A new external capture device: its id (1000, 1001, ...) and its input.
  virtual int AllocateExternalCaptureDevice(int& capture_id,
                                            ViEExternalCapture*& external_capture) = 0;
  // Pictures of the device go to the channel's encoder from now on (one device per channel).
  virtual int ConnectCaptureDevice(int capture_id, int video_channel) = 0;
  virtual int DisconnectCaptureDevice(int video_channel) = 0;
  // Stops and deletes the device; its input must not be used afterwards.
  virtual int ReleaseCaptureDevice(int capture_id) = 0;

 protected:
  virtual ~ViECapture() = default;
};

}  // namespace engine
