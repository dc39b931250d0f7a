// ViERefCount: the GetInterface/Release reference count shared by every ViE* interface.
//
// Each interface object (ViEBase, ViERTP_RTCP, ViENetwork, ViECodec, ViECapture) lives inside
// the engine and is deleted with it; GetInterface adds one reference and Release takes one away
// and answers the count left (never below 0: a Release without reference answers -1).
// Threads: any thread; the count is atomic.
#pragma once

#include <atomic>

namespace engine {

class ViERefCount {
 public:
  int AddRef() { return ++count_; }
  // Answers the remaining count, or -1 when no reference was held (nothing changes then).
  int ReleaseRef() {
    int current = count_.load();
    while (current > 0) {
      if (count_.compare_exchange_weak(current, current - 1)) return current - 1;
    }
    return -1;
  }
  int RefCount() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

}  // namespace engine
