// One running copy per user: an exclusive flock on "lumacast.lock" in $XDG_RUNTIME_DIR (else in
// the per-user state folder), which the system releases when the process ends. The file is
// opened without following symbolic links, with mode 0600.
#pragma once

#include <string>

class SingleInstanceLock {
 public:
  enum Result {
    kAcquired,        // this process is the only one
    kAlreadyRunning,  // another process holds the lock
    kFailed,          // no lock file could be opened
  };

  SingleInstanceLock() = default;
  ~SingleInstanceLock() { release(); }
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // The lock file: $XDG_RUNTIME_DIR/lumacast.lock, else <state folder>/lumacast/lumacast.lock.
  static std::string defaultPath();

  Result acquire(const std::string& path = defaultPath());
  void release();

 private:
  int fd_ = -1;
};
