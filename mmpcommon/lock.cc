/*
 * Recursive mutex that records its holder on the first Acquire and clears it on the last Release,
 * so ownership can be checked.
 */
#include "mmpcommon/lock.h"

void Lock::Acquire() {
  mutex_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Lock::Release() {
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool Lock::IsOwnedByCurrentThread() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
