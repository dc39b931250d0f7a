// NetworkCall: runs a function on a runtime thread on behalf of another thread and waits until it
// has run. The engine does every piece of work that touches its state or its connections on its
// network thread; the interface thread's operations (stop, cancel, paging, terminate) go through
// here, so nothing is shared between the two threads and no lock is held across them.
//
// Threads: Run from any thread other than the target's handlers (on the target itself it runs the
// function at once). OnMessage on the target thread.
//
// Ownership: the caller keeps the function; it is used only until Run returns.
#pragma once

#include <functional>

#include "mmpcommon/message_sink.h"

class Thread;

class NetworkCall : public MessageSink {
 public:
  explicit NetworkCall(Thread* thread) : thread_(thread) {}

  // True once `fn` has run: on the target thread, or here when the caller is the target thread
  // or the target is not running. False, without running it, when the target is quitting. While
  // waiting, the target is kept in busy mode so that no idle pause delays the call.
  bool Run(const std::function<void()>& fn);

  void OnMessage(QueuedMessage* msg) override;

 private:
  Thread* thread_;  // not owned
};
