#include "mmpcommon/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <mutex>
#include <regex>
#include <vector>

#include "mmpcommon/lock.h"
#include "tests/mmpcommon/runtime_test_util.h"

namespace {

using runtime_test::FunctionSink;
using runtime_test::RunOn;
using runtime_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Records, for each message, its id, the Thread it ran on and when.
class TimingSink : public MessageSink {
 public:
  void OnMessage(QueuedMessage* msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(msg->id);
    threads_.push_back(Thread::Current());
    times_.push_back(Clock::now());
    delete msg->payload;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_.size();
  }
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  Thread* thread(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_[i];
  }
  Clock::time_point time(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_[i];
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
  std::vector<Thread*> threads_;
  std::vector<Clock::time_point> times_;
};

int64_t Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST(LockTest, RecursiveAndOwnedOnlyByTheHolder) {
  Lock lock;
  EXPECT_FALSE(lock.IsOwnedByCurrentThread());
  lock.Acquire();
  {
    LockGuard again(&lock);
    EXPECT_TRUE(lock.IsOwnedByCurrentThread());
  }
  EXPECT_TRUE(lock.IsOwnedByCurrentThread());
  bool other_sees_owned = true;
  std::thread([&] { other_sees_owned = lock.IsOwnedByCurrentThread(); }).join();
  EXPECT_FALSE(other_sees_owned);
  lock.Release();
  EXPECT_FALSE(lock.IsOwnedByCurrentThread());
}

TEST(ThreadTest, NamesStartStopAndCurrent) {
  Thread thread;
  char expected[64];
  snprintf(expected, sizeof(expected), "Thread 0x%08" PRIXPTR,
           reinterpret_cast<uintptr_t>(&thread));
  EXPECT_EQ(thread.name(), expected);
  EXPECT_TRUE(std::regex_match(thread.name(), std::regex("Thread 0x[0-9A-F]{8,16}")));

  EXPECT_TRUE(thread.SetName("P2PDsClientSession", nullptr));
  EXPECT_FALSE(thread.SetPriority(static_cast<Priority>(7)));
  EXPECT_TRUE(thread.SetPriority(ABOVE_NORMAL));  // unprivileged: kept as it is, not an error
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  EXPECT_FALSE(thread.SetName("other", nullptr));
  EXPECT_EQ(thread.name(), "P2PDsClientSession");
  thread.SetPromptDispatch(true);

  TimingSink sink;
  thread.Post(&sink, 1);
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 1; }));
  EXPECT_EQ(sink.thread(0), &thread);
  EXPECT_NE(Thread::Current(), &thread);

  char os_name[32] = {0};
  FunctionSink fn;
  RunOn(&thread, &fn, [&] { pthread_getname_np(pthread_self(), os_name, sizeof(os_name)); });
  EXPECT_STREQ(os_name, "P2PDsClientSess");  // the first 15 characters

  thread.Stop();
  EXPECT_FALSE(thread.started());
  // Restart after Stop.
  thread.Restart();
  ASSERT_TRUE(thread.Start());
  thread.Post(&sink, 2);
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 2; }));
}

TEST(ThreadTest, SendRunsOnTheTargetAndWaitsFromAnyCaller) {
  Thread target;
  target.SetPromptDispatch(true);
  ASSERT_TRUE(target.Start());
  FunctionSink fn;

  // From a runtime caller, from the thread itself, and from a plain OS thread with no Thread.
  Thread* ran_on = nullptr;
  RunOn(&target, &fn, [&] { ran_on = Thread::Current(); });
  EXPECT_EQ(ran_on, &target);

  bool nested_ran = false;
  RunOn(&target, &fn, [&] { RunOn(&target, &fn, [&] { nested_ran = true; }); });
  EXPECT_TRUE(nested_ran);

  std::atomic<int> from_plain{0};
  std::thread plain([&] {
    for (int i = 0; i < 5; ++i) RunOn(&target, &fn, [&] { ++from_plain; });
  });
  plain.join();
  EXPECT_EQ(from_plain.load(), 5);

  // Two threads sending to each other from inside handlers: the waiting side serves the send
  // addressed to it, so neither blocks for good.
  Thread other;
  other.SetPromptDispatch(true);
  ASSERT_TRUE(other.Start());
  bool round_trip = false;
  RunOn(&target, &fn, [&] {
    RunOn(&other, &fn, [&] { RunOn(&target, &fn, [&] { round_trip = target.IsCurrent(); }); });
  });
  EXPECT_TRUE(round_trip);

  // A send cleared away before any delivery does not leave its caller hanging, and it says
  // that its handler did not run.
  Thread idle;  // never started
  std::atomic<int> result{-1};
  std::atomic<bool> ran{false};
  std::thread caller([&] { result = RunOn(&idle, &fn, [&] { ran = true; }) ? 1 : 0; });
  EXPECT_TRUE(WaitUntil([&] {
    idle.Clear(nullptr);
    return result.load() >= 0;
  }));
  caller.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(ran.load());
}

// Counts the payloads alive; every one must end deleted, by a handler or by the runtime.
struct CountedPayload : MessagePayload {
  static std::atomic<int> live;
  CountedPayload() { ++live; }
  ~CountedPayload() override { --live; }
};
std::atomic<int> CountedPayload::live{0};

// Deletes what it is handed, as every handler must.
class CountingSink : public MessageSink {
 public:
  void OnMessage(QueuedMessage* msg) override {
    delete msg->payload;
    ++handled;
  }
  std::atomic<int> handled{0};
};

TEST(ThreadTest, SendThatCannotRunDeletesItsPayloadAndReturns) {
  CountingSink sink;
  // A quitting thread refuses at once.
  Thread quitting;
  ASSERT_TRUE(quitting.Start());
  quitting.Quit();
  EXPECT_FALSE(quitting.Send(&sink, 1, new CountedPayload));
  EXPECT_EQ(CountedPayload::live.load(), 0);
  quitting.Stop();

  // A thread that never started is stopped while a caller waits on it: the caller is released
  // (or, when the stop came first, refused), and the payload is deleted either way.
  Thread idle;
  std::atomic<int> result{-1};
  std::thread caller([&] { result = idle.Send(&sink, 2, new CountedPayload) ? 1 : 0; });
  idle.Stop();
  EXPECT_TRUE(WaitUntil([&] { return result.load() >= 0; }));
  EXPECT_EQ(result.load(), 0);
  caller.join();
  EXPECT_EQ(CountedPayload::live.load(), 0);
  EXPECT_EQ(sink.handled.load(), 0);
}

TEST(ThreadTest, SendsRacingStopEitherRunOrAreReleasedNeverStranded) {
  // Each round: a caller sends back to back to a running thread until it is refused; the
  // thread is stopped meanwhile. Every send must return, each payload deleted exactly once.
  CountingSink sink;
  Thread target;
  target.SetPromptDispatch(true);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    target.Restart();
    ASSERT_TRUE(target.Start());
    std::atomic<int> delivered{0};
    std::atomic<int> refused{0};
    std::atomic<bool> finished{false};
    std::thread caller([&] {
      while (true) {
        if (target.Send(&sink, 3, new CountedPayload)) {
          ++delivered;
        } else if (target.IsQuitting()) {
          ++refused;
          break;
        }
      }
      finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return delivered.load() >= 1 + round % 3; }));
    target.Stop();
    EXPECT_TRUE(WaitUntil([&] { return finished.load(); }));
    caller.join();
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(CountedPayload::live.load(), 0);
  }
  EXPECT_GT(sink.handled.load(), 0);
}

TEST(ThreadTest, IdleModePausesAfterEachMessageUntilBusyMode) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  TimingSink sink;
  thread.Post(&sink, 1);
  thread.Post(&sink, 2);
  thread.Post(&sink, 3);
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 2; }, 3000));
  // Idle: about 950 ms between two messages that were ready together.
  EXPECT_GE(Ms(sink.time(1) - sink.time(0)), 900);

  // Busy mode set during the pause ends it within a pause step.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto switched = Clock::now();
  thread.SetPromptDispatch(true);
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 3; }, 3000));
  // One 50 ms step plus scheduling slack; without the check the pause would last ~750 ms more.
  EXPECT_LT(Ms(sink.time(2) - switched), 200);

  // Busy mode: back to back.
  for (uint32_t id = 10; id < 60; ++id) thread.Post(&sink, id);
  auto start = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 53; }, 3000));
  EXPECT_LT(Ms(Clock::now() - start), 1000);  // idle mode would need 47 s
}

TEST(ThreadTest, PumpOnTheCallingThreadRunsForItsTimeAndDrainsReadyMessagesAfterQuit) {
  Thread thread;  // not started: pumped by the test's own thread
  thread.SetPromptDispatch(true);
  TimingSink sink;
  thread.Post(&sink, 1);
  thread.PostDelayed(10, &sink, 2);
  EXPECT_TRUE(thread.Pump(60));  // the time ran out
  EXPECT_EQ(sink.ids(), (std::vector<uint32_t>{1, 2}));

  thread.Post(&sink, 3);
  thread.Post(&sink, 4);
  thread.PostDelayed(5000, &sink, 5);
  thread.Quit();
  EXPECT_FALSE(thread.Pump(FOREVER));  // ready ones first, then it ends
  EXPECT_EQ(sink.ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
  thread.Clear(nullptr);
}

TEST(ThreadTest, DestroyingAThreadDeletesWhatIsStillQueued) {
  static int live = 0;
  struct Payload : MessagePayload {
    Payload() { ++live; }
    ~Payload() override { --live; }
  };
  TimingSink sink;
  {
    Thread thread;
    thread.PostDelayed(10000, &sink, 1, new Payload);
    thread.Post(&sink, 2, new Payload);  // never started: stays queued
  }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(sink.count(), 0u);
}

}  // namespace
