/*
 * Implements the capture component: it creates external capture devices, each with its own capture
 * thread, routes a device's pictures into a channel's encoder, and undoes that routing when a
 * device, a channel or the component goes. Two maps under one mutex hold the state, capture id to
 * device and channel to capture id, so a channel has at most one connected device. Devices are
 * destroyed only after the lock is released.
 */
#include "engine/video_engine/vie_capture_impl.h"

#include "engine/video_engine/trace.h"
#include "engine/video_engine/vie_channel.h"
#include "engine/video_engine/vie_encoder.h"

namespace engine {

ViECapture* ViECapture::GetInterface(VideoEngine* engine) {
  if (engine == nullptr) return nullptr;
  VideoEngineImpl* impl = VideoEngineImpl::From(engine);
  // Only the first call constructs the component; every call adds one reference, which Release
  // takes back.
  ViEComponent* component = impl->GetOrCreateComponent(kViEComponentCapture, [impl] {
    return std::unique_ptr<ViEComponent>(new ViECaptureImpl(impl));
  });
  ViECaptureImpl* capture = static_cast<ViECaptureImpl*>(component);
  capture->ref_count().AddRef();
  return capture;
}

ViECaptureImpl::~ViECaptureImpl() {
  std::lock_guard<std::mutex> guard(lock_);
  // Devices are only stopped here; they are deleted when the map member is destroyed after this
  // body.
  for (auto& entry : capturers_) entry.second->Stop();
}

int ViECaptureImpl::Release() {
  return ref_count().ReleaseRef();
}

int ViECaptureImpl::AllocateExternalCaptureDevice(int& capture_id,
                                                  ViEExternalCapture*& external_capture) {
  std::lock_guard<std::mutex> guard(lock_);
  // The id is consumed even when the start below fails, so the next device skips that number.
  const int id = next_capture_id_++;
  std::unique_ptr<ViECapturer> capturer(new ViECapturer(id, engine_->clock()));
  if (capturer->Start() != 0) {
    VIE_TRACE(kTraceError, "%s: Could not start the capture thread",
              "AllocateExternalCaptureDevice");
    return -1;
  }
  // The caller's input pointer aliases the device now owned by the map and stays valid until
  // ReleaseCaptureDevice or the component's destruction.
  external_capture = capturer.get();
  capturers_[id] = std::move(capturer);
  capture_id = id;
  return 0;
}

int ViECaptureImpl::ConnectCaptureDevice(int capture_id, int video_channel) {
  // The channel is looked up before the device lock is taken: the engine calls
  // OnChannelDeleting with its own lock held, so the two locks are always taken engine first.
  ViEChannel* channel = engine_->GetChannel(video_channel);
  if (channel == nullptr) {
    VIE_TRACE(kTraceError, "%s: Channel %d doesn't exist", "ConnectCaptureDevice", video_channel);
    return -1;
  }
  std::lock_guard<std::mutex> guard(lock_);
  auto it = capturers_.find(capture_id);
  if (it == capturers_.end()) {
    VIE_TRACE(kTraceError, "%s: Capture device %d doesn't exist", "ConnectCaptureDevice",
              capture_id);
    return -1;
  }
  if (connections_.count(video_channel) != 0) {
    VIE_TRACE(kTraceError, "%s: Channel %d is already connected to a capture device",
              "ConnectCaptureDevice", video_channel);
    return -1;
  }
  ViEEncoder* encoder = ViEEncoder::ForChannel(channel, engine_->clock());
  // When no encoder is answered, nothing is registered and no connection is recorded.
  if (encoder == nullptr) return -1;
  it->second->RegisterFrameCallback(encoder);
  connections_[video_channel] = capture_id;
  return 0;
}

// Caller holds lock_. Clears the device's frame callback if the device still exists and forgets
// the channel's entry; answers -1 when the channel had no connection.
int ViECaptureImpl::DisconnectLocked(int video_channel) {
  auto it = connections_.find(video_channel);
  if (it == connections_.end()) return -1;
  auto capturer = capturers_.find(it->second);
  if (capturer != capturers_.end()) capturer->second->RegisterFrameCallback(nullptr);
  connections_.erase(it);
  return 0;
}

int ViECaptureImpl::DisconnectCaptureDevice(int video_channel) {
  std::lock_guard<std::mutex> guard(lock_);
  if (DisconnectLocked(video_channel) != 0) {
    VIE_TRACE(kTraceError, "%s: Channel %d is not connected to a capture device",
              "DisconnectCaptureDevice", video_channel);
    return -1;
  }
  return 0;
}

int ViECaptureImpl::ReleaseCaptureDevice(int capture_id) {
  std::unique_ptr<ViECapturer> released;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = capturers_.find(capture_id);
    if (it == capturers_.end()) {
      VIE_TRACE(kTraceError, "%s: Capture device %d doesn't exist", "ReleaseCaptureDevice",
                capture_id);
      return -1;
    }
    // Every channel wired to this device is dropped before the device leaves the map, so no
    // connection is left naming a missing id.
    for (auto c = connections_.begin(); c != connections_.end();) {
      if (c->second == capture_id) {
        it->second->RegisterFrameCallback(nullptr);
        c = connections_.erase(c);
      } else {
        ++c;
      }
    }
    released = std::move(it->second);
    capturers_.erase(it);
  }
  released.reset();  // joins its capture thread outside the lock
  return 0;
}

void ViECaptureImpl::OnChannelDeleting(int channel_id) {
  std::lock_guard<std::mutex> guard(lock_);
  // The result is ignored: a channel that was never connected is an ordinary case here.
  DisconnectLocked(channel_id);
}

}  // namespace engine
