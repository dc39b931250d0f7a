// CSem: counting semaphore with a ceiling and a timed wait.
//
// Threads: any thread may post or wait.
#pragma once

#include <condition_variable>
#include <mutex>

class CSem {
 public:
  CSem() = default;
  CSem(const CSem&) = delete;
  CSem& operator=(const CSem&) = delete;

  // Resets the count to `initial` and sets the ceiling; posts beyond the ceiling are lost.
  bool Create(int initial, int maximum);
  // Adds one to the count (up to the ceiling) and wakes one waiter. False when at the ceiling.
  bool Post();
  // Takes one from the count, waiting at most `timeout_ms` for it. True when one was taken.
  bool Wait(int timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
  int maximum_ = 1;
};
