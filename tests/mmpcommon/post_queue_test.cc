#include "mmpcommon/post_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "mmpcommon/queue_registry.h"
#include "mmpcommon/socket_server.h"
#include "mmpcommon/time_utils.h"

namespace {

// Counts live payloads, so that deletion (or its absence) is seen.
int g_live_payloads = 0;
class CountedPayload : public MessagePayload {
 public:
  CountedPayload() { ++g_live_payloads; }
  ~CountedPayload() override { --g_live_payloads; }
};

class RecordingSink : public MessageSink {
 public:
  void OnMessage(QueuedMessage* msg) override {
    ids.push_back(msg->id);
    delete msg->payload;
  }
  std::vector<uint32_t> ids;
};

// A socket server that records the waits asked of it and sleeps them out.
class RecordingServer : public SocketServer {
 public:
  Socket* CreateSocket(int, int) override { return nullptr; }
  Socket* CreateEventSocket(int, int) override { return nullptr; }
  void SetMessageQueue(PostQueue* queue) override { queue_ = queue; }
  bool Wait(int ms, bool) override {
    waits.push_back(ms);
    if (quit_after > 0 && static_cast<int>(waits.size()) >= quit_after) queue_->Quit();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  void WakeUp() override {}
  std::vector<int> waits;
  int quit_after = 0;

 private:
  PostQueue* queue_ = nullptr;
};

// Drains every message that becomes due within `wait_ms` of the last one.
std::vector<uint32_t> Drain(PostQueue* queue, int wait_ms = 200) {
  std::vector<uint32_t> ids;
  QueuedMessage msg;
  while (queue->Get(&msg, wait_ms)) {
    ids.push_back(msg.id);
    delete msg.payload;
  }
  return ids;
}

TEST(PostQueueTest, TimedMessagesByDueTimeTiesByPostingOrderAndPastOnesAfterReady) {
  PostQueue queue(nullptr);
  RecordingSink sink;
  uint32_t when = MsAfter(30);
  queue.PostAt(when, &sink, 10);
  queue.PostDelayed(60, &sink, 20);
  queue.PostAt(when, &sink, 11);  // same trigger as 10: after it
  queue.PostDelayed(5, &sink, 5);
  queue.Post(&sink, 1);
  queue.PostDelayed(0, &sink, 3);    // already due: after the ready ones
  queue.PostDelayed(-50, &sink, 4);  // due earlier still: before 3
  queue.Post(&sink, 2);
  EXPECT_EQ(Drain(&queue), (std::vector<uint32_t>{1, 2, 4, 3, 5, 10, 11, 20}));
}

TEST(PostQueueTest, TimedMessagesAcrossTheClockWrapKeepTheirOrder) {
  SetNowMsOffsetForTest(0);
  // The clock wraps in 300 ms: wide enough that a loaded machine (or a sanitizer build) still
  // tells "due before the wrap" from "held back until after it".
  SetNowMsOffsetForTest(0u - NowMs() - 300);
  PostQueue queue(nullptr);
  RecordingSink sink;
  queue.PostDelayed(600, &sink, 600);  // due after the wrap
  queue.PostDelayed(10, &sink, 10);    // due before it
  queue.PostDelayed(400, &sink, 400);  // due after it
  uint32_t start = NowMs();
  QueuedMessage msg;
  ASSERT_TRUE(queue.Get(&msg, 1000));
  EXPECT_EQ(msg.id, 10u);
  EXPECT_LT(MsDiff(NowMs(), start), 250);  // not held back until after the wrap
  EXPECT_EQ(Drain(&queue, 1000), (std::vector<uint32_t>{400, 600}));
  SetNowMsOffsetForTest(0);
}

TEST(PostQueueTest, ClearTakesPeekedReadyAndTimedMessagesOfOneSink) {
  PostQueue queue(nullptr);
  RecordingSink a, b;
  queue.Post(&a, 1, new CountedPayload);
  queue.Post(&b, 2, new CountedPayload);
  queue.Post(&a, 3, new CountedPayload);
  queue.Post(&b, 4, new CountedPayload);
  queue.PostDelayed(20, &a, 5, new CountedPayload);
  queue.PostDelayed(10, &b, 6, new CountedPayload);
  queue.PostDelayed(30, &b, 7, new CountedPayload);
  QueuedMessage peeked;
  ASSERT_TRUE(queue.Peek(&peeked));  // a's message 1 sits in the peeked slot
  EXPECT_EQ(peeked.id, 1u);
  EXPECT_EQ(g_live_payloads, 7);

  queue.Clear(&a);
  EXPECT_EQ(g_live_payloads, 4);
  EXPECT_EQ(Drain(&queue), (std::vector<uint32_t>{2, 4, 6, 7}));
  EXPECT_EQ(g_live_payloads, 0);

  // With a list, the messages are handed over instead (payloads alive), matched by id too.
  queue.Post(&a, 8, new CountedPayload);
  queue.Post(&b, 8, new CountedPayload);
  queue.Post(&b, 9, new CountedPayload);
  std::vector<QueuedMessage> removed;
  queue.Clear(nullptr, 8, &removed);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(g_live_payloads, 3);
  for (QueuedMessage& m : removed) delete m.payload;
  EXPECT_EQ(Drain(&queue), (std::vector<uint32_t>{9}));
}

TEST(PostQueueTest, DisposeMessagesAreDeletedNeverDelivered) {
  PostQueue queue(nullptr);
  RecordingSink sink;
  queue.Post(nullptr, DISPOSE_ID, new CountedPayload);
  queue.Post(&sink, 1);
  EXPECT_EQ(Drain(&queue, 20), (std::vector<uint32_t>{1}));
  EXPECT_EQ(g_live_payloads, 0);
}

TEST(PostQueueTest, QuittingQueueRefusesPostsAndLeavesThePayloadToTheCaller) {
  PostQueue queue(nullptr);
  RecordingSink sink;
  queue.Quit();
  CountedPayload* payload = new CountedPayload;
  EXPECT_FALSE(queue.Post(&sink, 1, payload));
  EXPECT_FALSE(queue.PostDelayed(5, &sink, 2, payload));
  EXPECT_FALSE(queue.PostAt(NowMs(), &sink, 3, payload));
  EXPECT_EQ(g_live_payloads, 1);
  delete payload;
  QueuedMessage msg;
  EXPECT_FALSE(queue.Get(&msg, 0));
  queue.Restart();
  EXPECT_TRUE(queue.Post(&sink, 4));
  EXPECT_EQ(Drain(&queue, 0), (std::vector<uint32_t>{4}));
}

TEST(PostQueueTest, DestroyedSinkLeavesEveryQueue) {
  PostQueue first(nullptr), second(nullptr);
  RecordingSink keeper;
  auto doomed = std::make_unique<RecordingSink>();
  first.Post(doomed.get(), 1, new CountedPayload);
  second.PostDelayed(1000, doomed.get(), 2, new CountedPayload);
  second.Post(&keeper, 3, new CountedPayload);
  EXPECT_TRUE(QueueRegistry::Instance()->Contains(&first));
  doomed.reset();
  EXPECT_EQ(g_live_payloads, 1);
  EXPECT_TRUE(Drain(&first, 0).empty());
  EXPECT_EQ(Drain(&second, 0), (std::vector<uint32_t>{3}));
}

TEST(PostQueueTest, WaitsInSlicesOfAtMost20MsAndDelayUntilNext) {
  RecordingServer server;
  PostQueue queue(&server);
  RecordingSink sink;
  EXPECT_EQ(queue.DelayUntilNext(), FOREVER);
  queue.PostDelayed(2000, &sink, 1);
  int delay = queue.DelayUntilNext();
  EXPECT_GT(delay, 1900);
  EXPECT_LE(delay, 2000);

  QueuedMessage msg;
  EXPECT_FALSE(queue.Get(&msg, 100));
  // 100 ms in waits of at most 20 ms each (a loaded machine oversleeps some, so fewer of them).
  ASSERT_GE(server.waits.size(), 2u);
  for (int ms : server.waits) EXPECT_LE(ms, 20);

  // A FOREVER wait with nothing due is cut into slices too, so a Quit is noticed.
  queue.Clear(nullptr);
  server.waits.clear();
  server.quit_after = 3;
  EXPECT_FALSE(queue.Get(&msg, FOREVER));
  ASSERT_EQ(server.waits.size(), 3u);
  for (int ms : server.waits) EXPECT_EQ(ms, 20);

  queue.Restart();
  queue.Post(&sink, 2);
  EXPECT_EQ(queue.DelayUntilNext(), 0);
}

}  // namespace
