// VideoEngine: one instance of the real-time video engine (create, delete, trace filter).
//
// Who owns what
//   - The caller of Create owns the engine and gives it back with Delete.
//   - The engine (VideoEngineImpl) owns its channels and every interface object handed out by
//     a GetInterface (ViEBase, ViERTP_RTCP, ViENetwork, and the coding side's ViECodec and
//     ViECapture, kept as components). Released interfaces stay usable until Delete.
//   - Delete refuses (false) while any interface still holds a reference.
//
// Threads: Create, Delete and SetTraceFilter on the owner's thread; GetChannel and
// GetOrCreateComponent from any thread (they take the engine's lock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/video_engine/clock.h"
#include "engine/video_engine/vie_ref_count.h"

namespace engine {

class ViEChannel;

class VideoEngine {
 public:
  // A new engine on the real-time clock, or one on `clock` (not owned; tests).
  static VideoEngine* Create();
  static VideoEngine* Create(Clock* clock);
  // Deletes the engine and clears the pointer. False when `engine` is null or when an
  // interface still holds a reference (nothing is deleted then).
  static bool Delete(VideoEngine*& engine);
  // The engine trace filter (a bit mask of trace levels, see engine/video_engine/trace.h),
  // process-wide like the engine's trace. Answers 0.
  static int SetTraceFilter(unsigned int filter);

 protected:
  VideoEngine() = default;
  virtual ~VideoEngine() = default;
};

// A piece of the engine created on demand by a GetInterface (the coding side's ViECodec and
// ViECapture). The engine deletes its components in reverse slot order before its channels.
class ViEComponent {
 public:
  virtual ~ViEComponent() = default;
  // Called by DeleteChannel before the channel goes: stop delivering to it and forget it.
  virtual void OnChannelDeleting(int /*channel_id*/) {}
  ViERefCount& ref_count() { return ref_count_; }

 private:
  ViERefCount ref_count_;
};

enum ViEComponentSlot {
  kViEComponentBase = 0,
  kViEComponentRtpRtcp,
  kViEComponentNetwork,
  kViEComponentCodec,
  kViEComponentCapture,
  kViEComponentCount,
};

class VideoEngineImpl : public VideoEngine {
 public:
  explicit VideoEngineImpl(Clock* clock);
  ~VideoEngineImpl() override;

  static VideoEngineImpl* From(VideoEngine* engine) {
    return static_cast<VideoEngineImpl*>(engine);
  }

  Clock* clock() const { return clock_; }

  // Channels. CreateChannel answers the new id (0, 1, ...) or -1; DeleteChannel tells every
  // component, then deletes the channel (0, or -1 for an unknown id).
  int CreateChannel();
  int DeleteChannel(int channel_id);
  // The channel with `channel_id`, or null. Valid until DeleteChannel of that id.
  ViEChannel* GetChannel(int channel_id);

  // The component in `slot`, created by `factory` on first use. Never null unless the factory
  // answers null.
  ViEComponent* GetOrCreateComponent(ViEComponentSlot slot,
                                     const std::function<std::unique_ptr<ViEComponent>()>& factory);
  // Sum of the reference counts still held on every component.
  int TotalRefCount();

  // ViEBase::Init has run.
  void set_initialized(bool value) { initialized_ = value; }
  bool initialized() const { return initialized_; }

 private:
  Clock* const clock_;
  std::recursive_mutex lock_;
  bool initialized_ = false;
  int next_channel_id_ = 0;
  std::map<int, std::unique_ptr<ViEChannel>> channels_;
  std::unique_ptr<ViEComponent> components_[kViEComponentCount];
};

}  // namespace engine
