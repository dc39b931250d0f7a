// ViECaptureImpl: the engine's ViECapture component - owner of every external capture device and
// of the device-to-channel connections.
// Threads: the set-up threads (see vie_capture.h); OnChannelDeleting from the engine's owner.
// One lock guards the device and connection maps; it is taken after the engine's lock, never
// before it (OnChannelDeleting runs under the engine's lock).
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "engine/capture/vie_capturer.h"
#include "engine/video_engine/vie_capture.h"

namespace engine {

class ViECaptureImpl : public ViECapture, public ViEComponent {
 public:
  static constexpr int kFirstCaptureId = 1000;

  explicit ViECaptureImpl(VideoEngineImpl* engine) : engine_(engine) {}
  ~ViECaptureImpl() override;

  int Release() override;
  int AllocateExternalCaptureDevice(int& capture_id,
                                    ViEExternalCapture*& external_capture) override;
  int ConnectCaptureDevice(int capture_id, int video_channel) override;
  int DisconnectCaptureDevice(int video_channel) override;
  int ReleaseCaptureDevice(int capture_id) override;
  void OnChannelDeleting(int channel_id) override;

 private:
  int DisconnectLocked(int video_channel);

  VideoEngineImpl* const engine_;
  std::mutex lock_;
  int next_capture_id_ = kFirstCaptureId;
  std::map<int, std::unique_ptr<ViECapturer>> capturers_;
  std::map<int, int> connections_;  // channel -> capture id
};

}  // namespace engine
