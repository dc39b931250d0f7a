// NetworkCall: runs a function on a runtime thread on behalf of another thread. The engine does
// every piece of work that touches its state or its connections on its network thread; the
// interface thread's operations (stop, cancel, paging, terminate) go through here, so nothing is
// shared between the two threads and no lock is held across them.
//
// Two ways to call: Run waits until the function has run (terminate, which must know the work is
// done before it joins the thread); Post waits a bounded time and then returns whether or not the
// function has run: the network thread's work (the media sender's start and stop among it) can
// take a while on a loaded machine, and the window must never freeze on it.
//
// Threads: Run and Post from any thread other than the target's handlers (on the target itself
// they run the function at once). OnMessage on the target thread.
//
// Ownership: Run uses the caller's function only until it returns; Post keeps a copy of its own
// until the function has run or the message is deleted.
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
  // Queues `fn` and waits at most `wait_ms` for it to run: true when it ran within the wait
  // (or at once, as Run does), false when it is still queued or was refused. `fn` must own what
  // it uses: it may run after Post has returned.
  bool Post(std::function<void()> fn, int wait_ms);

  void OnMessage(QueuedMessage* msg) override;

 private:
  bool RunsHere() const;

  Thread* thread_;  // not owned
};
