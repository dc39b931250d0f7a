// Tests that compare the process's thread count before and after a piece of work call this first.
// ThreadSanitizer starts a background thread of its own with the program's first thread, so a
// count taken before any thread was made would be one short of every later count; making and
// joining one thread first lets the counts compare in every build.
#pragma once

#include <thread>

inline void StartSanitizerThreads() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
}
