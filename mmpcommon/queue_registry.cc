#include "mmpcommon/queue_registry.h"

#include <algorithm>

#include "mmpcommon/message_sink.h"
#include "mmpcommon/post_queue.h"

QueueRegistry* QueueRegistry::Instance() {
  // Never deleted: sinks and queues may be destroyed during static destruction.
  static QueueRegistry* registry = new QueueRegistry();
  return registry;
}

void QueueRegistry::Add(PostQueue* queue) {
  LockGuard guard(&lock_);
  queues_.push_back(queue);
}

void QueueRegistry::Remove(PostQueue* queue) {
  LockGuard guard(&lock_);
  auto it = std::find(queues_.begin(), queues_.end(), queue);
  if (it != queues_.end()) queues_.erase(it);
}

void QueueRegistry::Clear(MessageSink* sink) {
  LockGuard guard(&lock_);
  // Index loop: deleting a payload may destroy another sink, which clears again (recursive lock)
  // but never adds or removes queues here.
  for (size_t i = 0; i < queues_.size(); ++i) queues_[i]->Clear(sink, ANY_ID, nullptr);
}

bool QueueRegistry::Contains(PostQueue* queue) {
  LockGuard guard(&lock_);
  return std::find(queues_.begin(), queues_.end(), queue) != queues_.end();
}
