// CThread: one OS thread running the virtual Run of a derived class.
//
// Threads: Start and Join are called by the owner's thread; Run runs on the new thread. The
// derived class must Join before its members die (its destructor runs before this one).
#pragma once

#include <thread>

class CThread {
 public:
  CThread() = default;
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Creates the thread with the default stack and calls Run on it. False when a thread started by
  // an earlier Start has not been joined yet, or when the system refuses a new thread.
  bool Start();
  // Waits without limit for Run to return. True when a thread was joined.
  bool Join();
  bool Joinable() const { return thread_.joinable(); }

 protected:
  virtual void Run() = 0;

 private:
  std::thread thread_;
};
