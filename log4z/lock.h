// CLock: recursive in-process lock; CAutoLock: its scoped guard.
//
// Threads: any thread. The same thread may lock again while it holds the lock.
#pragma once

#include <mutex>

class CLock {
 public:
  CLock() = default;
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  void Lock() { mutex_.lock(); }
  void UnLock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CAutoLock {
 public:
  explicit CAutoLock(CLock& lock) : lock_(lock) { lock_.Lock(); }
  ~CAutoLock() { lock_.UnLock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CLock& lock_;
};
