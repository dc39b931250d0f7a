// The pieces of a queued message: who handles it (MessageSink), what it carries
// (MessagePayload), and the message record itself (QueuedMessage).
//
// Ownership: a message owns its payload until it is handed to the sink's OnMessage; from then on
// the handler owns it and deletes it. Destroying a sink removes every message still addressed to
// it from every active queue and deletes their payloads.
#pragma once

#include <cstdint>

// Matches every id in PostQueue::Clear.
constexpr uint32_t ANY_ID = 0xFFFFFFFFu;
// A message with this id is never delivered: its payload is deleted when it reaches the head of
// the queue (used to delete an object once the current dispatch has returned).
constexpr uint32_t DISPOSE_ID = 0xFFFFFFFEu;
// Wait without a time limit.
constexpr int FOREVER = -1;

class MessagePayload {
 public:
  virtual ~MessagePayload() = default;
};

class MessageSink;

struct QueuedMessage {
  MessageSink* sink = nullptr;        // not owned
  uint32_t id = 0;                    // chosen by the poster
  MessagePayload* payload = nullptr;  // owned by the message until delivered
  uint32_t deadline = 0;              // NowMs() + 150 for time-sensitive posts, else 0
};

class MessageSink {
 public:
  // Removes every message addressed to this sink from every active queue.
  virtual ~MessageSink();
  // Runs on the thread that dispatches the queue; takes ownership of msg->payload.
  virtual void OnMessage(QueuedMessage* msg) = 0;
};

// Keeps an object alive until a queue disposes of it (see DISPOSE_ID).
template <typename T>
class DisposeData : public MessagePayload {
 public:
  explicit DisposeData(T* data) : data_(data) {}
  ~DisposeData() override { delete data_; }
  // Hands the object back undeleted (a post that was refused).
  T* Release() {
    T* data = data_;
    data_ = nullptr;
    return data;
  }

 private:
  T* data_;
};
