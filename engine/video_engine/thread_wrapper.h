// ThreadWrapper: a named engine thread that calls a run function in a loop.
//
// The run function is called again and again while it answers true and Stop has not been
// called. Stop asks the loop to end and joins the thread (it waits for the current call to
// return: what the loop uses may be deleted right after Stop).
// Threads: CreateThread, Start, Stop and the destructor on the owner's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace engine {

typedef bool (*ThreadRunFunction)(void* obj);

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

class ThreadWrapper {
 public:
  // Answers a stopped thread (owned by the caller), or null without a run function.
  static ThreadWrapper* CreateThread(ThreadRunFunction func, void* obj,
                                     ThreadPriority prio = kNormalPriority,
                                     const char* thread_name = nullptr);
  ~ThreadWrapper();  // stops and joins
  ThreadWrapper(const ThreadWrapper&) = delete;
  ThreadWrapper& operator=(const ThreadWrapper&) = delete;

  // Starts the loop; false when already started. `id` receives a small thread number.
  bool Start(unsigned int& id);
  // Ends the loop and joins; true (also when it was not running).
  bool Stop();

 private:
  ThreadWrapper(ThreadRunFunction func, void* obj, const char* name);
  void Loop();

  ThreadRunFunction func_;
  void* obj_;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace engine
