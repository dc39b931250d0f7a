/*
 * Holds an immediate FIFO and a heap of timed messages behind one lock, and waits on a
 * SocketServer between messages. Get moves every due timed message to the end of the FIFO, returns
 * the first one that is not a disposal, deletes disposal payloads with the lock released, and
 * otherwise waits on the server in slices of at most kMaxWaitSliceMs so that posts and Quit are
 * noticed. The first post registers the queue with the QueueRegistry. Peek parks one message in a
 * slot that the next Get returns first, and Clear empties that slot, the FIFO and the heap alike.
 */
#include "mmpcommon/post_queue.h"

#include <algorithm>

#include "mmpcommon/physical_socket_server.h"
#include "mmpcommon/queue_registry.h"
#include "mmpcommon/time_utils.h"

namespace {

// std heap functions keep the "largest" element on top; the due-first message must compare
// largest, so "a below b" means a is due later (ties: posted later). Ticks wrap, so they are
// compared by their signed difference, which orders correctly while all pending triggers lie
// within 2^31 ms of each other.
bool DueAfter(const TimedMessage& a, const TimedMessage& b) {
  // Example: triggers 1000 and 900 give d = 100, so the first is due later and sinks below the
  // second.
  int32_t d = MsDiff(a.trigger, b.trigger);
  if (d != 0) return d > 0;
  return MsDiff(a.seq, b.seq) > 0;
}

}  // namespace

PostQueue::PostQueue(SocketServer* server) : server_(server) {
  if (server_ == nullptr) {
    // Made only when no server is given; deleted in the destructor.
    own_server_ = new PhysicalSocketServer();
    server_ = own_server_;
  }
  server_->SetMessageQueue(this);
}

PostQueue::~PostQueue() {
  // Listeners hear of the destruction while the queue still holds its messages; Deactivate then
  // deletes them, and the owned server goes last.
  QueueDestroyed.emit(this);
  Deactivate();
  server_->SetMessageQueue(nullptr);
  delete own_server_;
}

void PostQueue::EnsureActive() {
  // The exchange lets only the first caller register, even when posts race.
  if (!active_.exchange(true)) QueueRegistry::Instance()->Add(this);
}

void PostQueue::Deactivate() {
  if (active_.exchange(false)) QueueRegistry::Instance()->Remove(this);
  // The qualified call runs this class's Clear; null sink with ANY_ID matches everything, and a
  // null list deletes the payloads.
  PostQueue::Clear(nullptr, ANY_ID, nullptr);
}

void PostQueue::Quit() {
  quitting_.store(true);
  server_->WakeUp();
}

bool PostQueue::IsQuitting() {
  return quitting_.load();
}

void PostQueue::Restart() {
  quitting_.store(false);
}

bool PostQueue::Peek(QueuedMessage* msg, int wait_ms) {
  {
    LockGuard guard(&lock_);
    // A parked message is returned again without being consumed; Get hands it out next.
    if (peek_kept_) {
      *msg = peeked_;
      return true;
    }
  }
  if (!Get(msg, wait_ms)) return false;
  LockGuard guard(&lock_);
  peeked_ = *msg;
  peek_kept_ = true;
  return true;
}

bool PostQueue::Get(QueuedMessage* msg, int wait_ms, bool process_io) {
  {
    LockGuard guard(&lock_);
    // A peeked message comes before anything newer, whether or not it is due.
    if (peek_kept_) {
      *msg = peeked_;
      peek_kept_ = false;
      return true;
    }
  }
  const uint32_t start = NowMs();
  uint32_t current = start;
  int32_t elapsed = 0;
  std::vector<MessagePayload*> disposed;
  for (;;) {
    DeliverSends();
    int next_due = FOREVER;
    bool got = false;
    {
      LockGuard guard(&lock_);
      while (!timed_.empty()) {
        const TimedMessage& top = timed_.front();
        // Stops at the first message not yet due; next_due is the ms until it is.
        if (IsLater(current, top.trigger)) {
          next_due = MsDiff(top.trigger, current);
          break;
        }
        ready_.push_back(top.message);
        std::pop_heap(timed_.begin(), timed_.end(), DueAfter);
        timed_.pop_back();
      }
      while (!ready_.empty()) {
        QueuedMessage front = ready_.front();
        ready_.pop_front();
        // Disposal messages only carry a payload to delete; they are never returned.
        if (front.id == DISPOSE_ID) {
          disposed.push_back(front.payload);
          continue;
        }
        *msg = front;
        got = true;
        break;
      }
    }
    // Disposed objects may take other locks in their destructors: never under ours.
    for (MessagePayload* payload : disposed) delete payload;
    disposed.clear();
    if (got) return true;
    if (quitting_.load()) return false;

    int next;
    if (wait_ms == FOREVER) {
      next = next_due;
    } else {
      // Example: wait_ms 100, elapsed 30 gives 70; a timed message due in 15 lowers it to 15, and
      // the slice cap lowers 70 alone to 20.
      next = std::max(0, wait_ms - elapsed);
      if (next_due != FOREVER && next_due < next) next = next_due;
    }
    // WakeUp does nothing, so no wait may outlast a slice: posts from other threads and Quit are
    // noticed at the next pass. This holds for FOREVER too, else a thread watching sockets with no
    // timed message pending would never see a post or a Quit (and Stop would never return).
    if (next == FOREVER || next > kMaxWaitSliceMs) next = kMaxWaitSliceMs;

    if (!server_->Wait(next, process_io)) return false;
    current = NowMs();
    elapsed = MsDiff(current, start);
    // Elapsed is measured from the first pass, so the whole Get keeps to wait_ms.
    if (wait_ms != FOREVER && elapsed >= wait_ms) return false;
  }
}

bool PostQueue::Post(MessageSink* sink, uint32_t id, MessagePayload* payload, bool time_sensitive) {
  // While quitting nothing is queued and the caller keeps the payload.
  if (quitting_.load()) return false;
  EnsureActive();
  {
    LockGuard guard(&lock_);
    QueuedMessage m;
    m.sink = sink;
    m.id = id;
    m.payload = payload;
    m.deadline = time_sensitive ? MsAfter(kTimeSensitiveMs) : 0;
    ready_.push_back(m);
  }
  server_->WakeUp();
  return true;
}

bool PostQueue::PostDelayed(int delay_ms, MessageSink* sink, uint32_t id, MessagePayload* payload) {
  return TimedPost(delay_ms, MsAfter(delay_ms), sink, id, payload);
}

bool PostQueue::PostAt(uint32_t when, MessageSink* sink, uint32_t id, MessagePayload* payload) {
  // A time already past gives a negative delay, but the trigger is kept, so the message is due at
  // the next pass.
  return TimedPost(MsDiff(when, NowMs()), when, sink, id, payload);
}

bool PostQueue::TimedPost(int32_t delay_ms, uint32_t trigger, MessageSink* sink, uint32_t id,
                          MessagePayload* payload) {
  if (quitting_.load()) return false;
  EnsureActive();
  {
    LockGuard guard(&lock_);
    TimedMessage t;
    t.delay_ms = delay_ms;
    t.trigger = trigger;
    // Increasing sequence numbers keep messages with the same trigger in posting order.
    t.seq = next_seq_++;
    t.message.sink = sink;
    t.message.id = id;
    t.message.payload = payload;
    timed_.push_back(t);
    std::push_heap(timed_.begin(), timed_.end(), DueAfter);
  }
  server_->WakeUp();
  return true;
}

bool PostQueue::Matches(const QueuedMessage& m, MessageSink* sink, uint32_t id) {
  return (sink == nullptr || m.sink == sink) && (id == ANY_ID || m.id == id);
}

void PostQueue::Clear(MessageSink* sink, uint32_t id, std::vector<QueuedMessage>* removed) {
  std::vector<QueuedMessage> taken;
  {
    LockGuard guard(&lock_);
    if (peek_kept_ && Matches(peeked_, sink, id)) {
      taken.push_back(peeked_);
      peek_kept_ = false;
    }
    // The stable partition keeps the surviving ready messages in their posting order.
    auto ready_end =
        std::stable_partition(ready_.begin(), ready_.end(),
                              [&](const QueuedMessage& m) { return !Matches(m, sink, id); });
    taken.insert(taken.end(), ready_end, ready_.end());
    ready_.erase(ready_end, ready_.end());

    size_t kept = 0;
    for (size_t i = 0; i < timed_.size(); ++i) {
      if (Matches(timed_[i].message, sink, id)) {
        taken.push_back(timed_[i].message);
      } else {
        timed_[kept++] = timed_[i];
      }
    }
    timed_.resize(kept);
    // Compacting breaks the heap order, so it is rebuilt; fewer than two entries already form a
    // heap.
    if (timed_.size() >= 2) std::make_heap(timed_.begin(), timed_.end(), DueAfter);
  }
  // With a list the caller receives, and then owns, the payloads; otherwise they are deleted
  // outside the lock.
  if (removed != nullptr) {
    removed->insert(removed->end(), taken.begin(), taken.end());
    return;
  }
  for (QueuedMessage& m : taken) delete m.payload;
}

void PostQueue::Dispatch(QueuedMessage* msg) {
  // The message must have a sink; it is not checked here.
  msg->sink->OnMessage(msg);
}

int PostQueue::DelayUntilNext() {
  LockGuard guard(&lock_);
  if (!ready_.empty()) return 0;
  if (timed_.empty()) return FOREVER;
  // An overdue timed message gives 0, not a negative delay.
  return std::max(0, static_cast<int>(MsDiff(timed_.front().trigger, NowMs())));
}
