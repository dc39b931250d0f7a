// PostQueue: a message queue with an immediate FIFO (`ready`) and a heap of delayed messages
// (`timed`, ordered by trigger tick, ties by posting order), waiting on a SocketServer between
// messages. Thread derives from it.
//
// Threads: Post, PostDelayed, PostAt, Clear, Quit, IsQuitting may be called from any thread.
// Get, Peek, Dispatch, DelayUntilNext run on the thread that owns the queue (the one that waits on
// its socket server). The queue's lock guards ready, timed and the peeked slot; payloads are
// deleted with the lock released.
//
// Ownership: the queue owns the payloads of queued messages; `own_server_` when it made its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "mmpcommon/lock.h"
#include "mmpcommon/message_sink.h"
#include "mmpcommon/signal_slot.h"

class SocketServer;

struct TimedMessage {
  int32_t delay_ms = 0;  // as requested
  uint32_t trigger = 0;  // NowMs() tick when it becomes due
  uint32_t seq = 0;      // posting number, breaks ties
  QueuedMessage message;
};

class PostQueue {
 public:
  // Deadline added to a time-sensitive post; kept, not acted on.
  static constexpr int kTimeSensitiveMs = 150;
  // Longest single wait on the socket server, so that posts from other threads (WakeUp does
  // nothing) and Quit are noticed.
  static constexpr int kMaxWaitSliceMs = 20;

  // Uses `server` (not owned), or a PhysicalSocketServer of its own when null.
  explicit PostQueue(SocketServer* server);
  virtual ~PostQueue();
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();

  // Next message into *msg; false when none came within wait_ms (FOREVER: no limit) or the
  // queue is quitting.
  virtual bool Get(QueuedMessage* msg, int wait_ms = FOREVER, bool process_io = true);
  virtual bool Peek(QueuedMessage* msg, int wait_ms = 0);
  // Each returns false, and queues nothing, when the queue is quitting: the caller keeps (and
  // must delete) the payload.
  virtual bool Post(MessageSink* sink, uint32_t id = 0, MessagePayload* payload = nullptr,
                    bool time_sensitive = false);
  virtual bool PostDelayed(int delay_ms, MessageSink* sink, uint32_t id = 0,
                           MessagePayload* payload = nullptr);
  virtual bool PostAt(uint32_t when, MessageSink* sink, uint32_t id = 0,
                      MessagePayload* payload = nullptr);
  // Takes out every message for `sink` (null: any) with `id` (ANY_ID: any), from the peeked
  // slot, `ready` and `timed`. Appends them to *removed, or deletes their payloads.
  virtual void Clear(MessageSink* sink, uint32_t id = ANY_ID,
                     std::vector<QueuedMessage>* removed = nullptr);
  virtual void Dispatch(QueuedMessage* msg);
  virtual void DeliverSends() {}
  // 0 when a message is ready, ms until the next timed one, else FOREVER.
  virtual int DelayUntilNext();

  SocketServer* socket_server() { return server_; }
  bool IsActive() const { return active_.load(); }

  // Emitted from the destructor.
  Signal<PostQueue*> QueueDestroyed;

 protected:
  // Registers with the QueueRegistry at the first post (before the queue lock is taken).
  void EnsureActive();
  // Leaves the registry and deletes every queued payload; idempotent. Derived destructors call it
  // first so that no registry Clear reaches a half-destroyed queue.
  void Deactivate();
  bool TimedPost(int32_t delay_ms, uint32_t trigger, MessageSink* sink, uint32_t id,
                 MessagePayload* payload);

  Lock lock_;

 private:
  static bool Matches(const QueuedMessage& m, MessageSink* sink, uint32_t id);

  SocketServer* server_;
  SocketServer* own_server_ = nullptr;
  std::atomic<bool> quitting_{false};
  bool peek_kept_ = false;  // guarded by lock_
  QueuedMessage peeked_;    // guarded by lock_
  std::atomic<bool> active_{false};
  std::deque<QueuedMessage> ready_;  // guarded by lock_
  std::vector<TimedMessage> timed_;  // heap, guarded by lock_
  uint32_t next_seq_ = 0;            // guarded by lock_
};
