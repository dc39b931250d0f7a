// Lock: recursive in-process lock with a scoped guard.
//
// The same thread may acquire it again while holding it; every Acquire is matched by a Release.
// Runtime objects rely on the recursion: a socket handler that runs under the socket server's
// lock calls Add or Remove, which take the same lock again.
//
// Threads: any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire();
  void Release();
  // True while the calling thread holds the lock.
  bool IsOwnedByCurrentThread() const;

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by mutex_
};

class LockGuard {
 public:
  explicit LockGuard(Lock* lock) : lock_(lock) { lock_->Acquire(); }
  ~LockGuard() { lock_->Release(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock* lock_;
};
