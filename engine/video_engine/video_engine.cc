/*
 * Creates and deletes engine instances and, inside VideoEngineImpl, keeps the channel map and the
 * lazily created component slots under one recursive lock. Delete sums the reference counts on
 * every component and refuses while any remain. The destructor first tells each component about
 * each channel, then destroys components from the last slot down, then the channels. DeleteChannel
 * keeps the same notify-then-destroy order for one channel but runs the channel's destructor after
 * the lock is released.
 */
#include "engine/video_engine/video_engine.h"

#include "engine/video_engine/trace.h"
#include "engine/video_engine/vie_channel.h"

namespace engine {

VideoEngine* VideoEngine::Create() {
  return new VideoEngineImpl(Clock::GetRealTimeClock());
}

VideoEngine* VideoEngine::Create(Clock* clock) {
  // A null clock falls back to the real-time clock, so the engine always has a time source.
  return new VideoEngineImpl(clock ? clock : Clock::GetRealTimeClock());
}

bool VideoEngine::Delete(VideoEngine*& engine) {
  if (engine == nullptr) return false;
  VideoEngineImpl* impl = VideoEngineImpl::From(engine);
  // Released interfaces leave their components alive; only the count decides, so one unreleased
  // GetInterface blocks deletion.
  const int references = impl->TotalRefCount();
  if (references > 0) {
    VIE_TRACE(kTraceError, "VideoEngine::Delete: %d interface references still held", references);
    return false;
  }
  delete impl;
  engine = nullptr;
  return true;
}

int VideoEngine::SetTraceFilter(unsigned int filter) {
  engine::SetTraceFilter(filter);
  return 0;
}

VideoEngineImpl::VideoEngineImpl(Clock* clock) : clock_(clock) {}

VideoEngineImpl::~VideoEngineImpl() {
  // Components (capture threads, encoders) first: they feed the channels.
  for (int slot = kViEComponentCount - 1; slot >= 0; --slot) {
    for (auto& entry : channels_) {
      if (components_[slot]) components_[slot]->OnChannelDeleting(entry.first);
    }
  }
  for (int slot = kViEComponentCount - 1; slot >= 0; --slot) components_[slot].reset();
  channels_.clear();
}

int VideoEngineImpl::CreateChannel() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Ids only grow, so a deleted id is never reused: after channels 0 and 1, deleting 0 and
  // creating again gives 2.
  const int id = next_channel_id_++;
  channels_[id].reset(new ViEChannel(id, clock_));
  return id;
}

int VideoEngineImpl::DeleteChannel(int channel_id) {
  std::unique_ptr<ViEChannel> channel;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return -1;
    // Components are told while the channel still exists and the lock is held, so none can look
    // the id up between notification and erasure.
    for (int slot = kViEComponentCount - 1; slot >= 0; --slot) {
      if (components_[slot]) components_[slot]->OnChannelDeleting(channel_id);
    }
    channel = std::move(it->second);
    channels_.erase(it);
  }
  channel.reset();  // outside the lock: its destructor joins the channel's threads
  return 0;
}

ViEChannel* VideoEngineImpl::GetChannel(int channel_id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = channels_.find(channel_id);
  return it == channels_.end() ? nullptr : it->second.get();
}

ViEComponent* VideoEngineImpl::GetOrCreateComponent(
    ViEComponentSlot slot, const std::function<std::unique_ptr<ViEComponent>()>& factory) {
  if (slot < 0 || slot >= kViEComponentCount) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The factory runs under the engine lock, so two threads making the first call for a slot end up
  // sharing one component.
  if (!components_[slot] && factory) components_[slot] = factory();
  return components_[slot].get();
}

int VideoEngineImpl::TotalRefCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  int total = 0;
  for (const auto& component : components_) {
    if (component) total += component->ref_count().RefCount();
  }
  return total;
}

}  // namespace engine
