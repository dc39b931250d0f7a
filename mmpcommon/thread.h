// Thread: an OS thread joined to a message queue (PostQueue) and to a socket server. The thread
// alternates between waiting for socket events and dispatching queued messages to MessageSinks.
// ThreadManager keeps, for each OS thread, the Thread that represents it.
//
// Threads: Post*/Clear/Quit/Send/SetPromptDispatch from any thread. Start, Stop, SetName,
// SetPriority and the destructor from the thread that controls this one (never from the thread
// itself). Run, Pump and the handlers run on the thread.
//
// Ownership: whoever creates a Thread deletes it; the destructor stops and joins it first.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>

#include "mmpcommon/post_queue.h"

enum Priority { IDLE = -1, NORMAL = 0, ABOVE_NORMAL = 1, HIGH = 2 };

class Thread;
class ThreadManager;

class ThreadBody {
 public:
  virtual ~ThreadBody() = default;
  virtual void Run(Thread* thread) = 0;
};

struct PendingSend {
  Thread* from = nullptr;  // the waiting caller's Thread
  QueuedMessage message;
  // The caller's flags: `delivered` once the handler has run, then `done` once the send is
  // over, whether delivered or released undelivered (its payload then deleted).
  std::atomic<bool>* done = nullptr;
  bool* delivered = nullptr;
};

class Thread : public PostQueue {
 public:
  // Sleep step and count of the idle-mode pause after each dispatched message.
  static constexpr int kIdlePauseStepMs = 50;
  static constexpr int kIdlePauseSteps = 19;
  // How often a Send caller looks at its done flag and at sends addressed to itself.
  static constexpr int kSendPollMs = 1;

  explicit Thread(SocketServer* server = nullptr);
  ~Thread() override;

  // The Thread of the calling OS thread, or null when it was never registered.
  static Thread* Current();
  bool IsCurrent() const;

  // False once started; else name = `name` (+ " 0x" and the address of `obj` when given).
  bool SetName(const std::string& name, const void* obj);
  const std::string& name() const { return name_; }
  bool SetPriority(Priority priority);
  Priority priority() const { return priority_.load(); }

  // Starts the OS thread running body->Run(this), or Run() without a body. False when this
  // Thread wraps an existing OS thread, is already started, or the OS refuses.
  bool Start(ThreadBody* body = nullptr);
  bool started() const { return started_; }

  // Busy mode (true) dispatches messages back to back; idle mode (false) pauses up to 950 ms
  // after each message, ending the pause within 50 ms of a switch to busy mode.
  void SetPromptDispatch(bool prompt) { prompt_dispatch_.store(prompt); }
  bool prompt_dispatch() const { return prompt_dispatch_.load(); }

  // Runs the message loop for loop_ms (FOREVER: until Quit). True when the time ran out.
  bool Pump(int loop_ms);

  // Registers the calling OS thread as this (unstarted) Thread.
  bool WrapCurrentWithThreadManager(ThreadManager* manager);

  void Clear(MessageSink* sink, uint32_t id = ANY_ID,
             std::vector<QueuedMessage>* removed = nullptr) override;
  void DeliverSends() override;

  // Quits, joins the OS thread, and releases sends still waiting (their payloads deleted). Not
  // from the thread itself.
  virtual void Stop();
  virtual void Run();
  // Runs sink->OnMessage on this thread and waits for it to finish: true once the handler has
  // run (it owns the payload). False at once when the thread is quitting (the payload is
  // deleted), or later when the send is released undelivered: Stop and destruction delete the
  // payload, Clear deletes it or hands it to its caller.
  virtual bool Send(MessageSink* sink, uint32_t id = 0, MessagePayload* payload = nullptr);

 private:
  void ThreadMain(ThreadBody* body);
  bool ApplyPriority();
  void ReleaseSends(MessageSink* sink, uint32_t id, std::vector<QueuedMessage>* removed);

  std::list<PendingSend> sends_;  // guarded by lock_
  std::string name_;
  std::atomic<Priority> priority_{NORMAL};
  bool started_ = false;
  std::atomic<bool> has_sends_{false};
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
  bool owned_ = true;
  std::atomic<bool> prompt_dispatch_{false};
};

// Process-wide, created once on first use (thread-safe) and kept for the whole process. The first
// call wraps the calling OS thread in a Thread of its own when it has none.
class ThreadManager {
 public:
  static ThreadManager* Instance();

  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);

 private:
  ThreadManager() = default;
};
