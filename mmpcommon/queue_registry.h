// QueueRegistry: the process-wide list of active message queues, so that a MessageSink being
// destroyed can remove its messages from every queue.
//
// Created once on first use (thread-safe) and kept for the whole process, also while empty.
// Lock order: the registry's lock is always taken before a queue's lock (a queue registers
// itself before it takes its own lock; Clear takes each queue's lock under the registry's).
//
// Threads: any thread.
#pragma once

#include <vector>

#include "mmpcommon/lock.h"

class MessageSink;
class PostQueue;

class QueueRegistry {
 public:
  static QueueRegistry* Instance();

  void Add(PostQueue* queue);
  void Remove(PostQueue* queue);
  // Clear(sink, ANY_ID, none) on every listed queue.
  void Clear(MessageSink* sink);
  bool Contains(PostQueue* queue);

 private:
  QueueRegistry() = default;

  Lock lock_;
  std::vector<PostQueue*> queues_;  // guarded by lock_
};
