/*
 * Counting semaphore built on a mutex and a condition variable: Post raises the count and then
 * wakes one waiter, and Wait takes one as soon as the count is positive or gives up at its
 * deadline.
 */
#include "log4z/sem.h"

#include <chrono>

bool CSem::Create(int initial, int maximum) {
  if (maximum < 1 || initial < 0 || initial > maximum) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  count_ = initial;
  maximum_ = maximum;
  return true;
}

bool CSem::Post() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
  }
  cond_.notify_one();
  return true;
}

bool CSem::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  // The predicate guards against spurious wakeups.
  if (!cond_.wait_until(guard, deadline, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}
