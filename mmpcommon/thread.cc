#include "mmpcommon/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <system_error>

#include "mmpcommon/sdk_log.h"
#include "mmpcommon/socket_server.h"
#include "mmpcommon/time_utils.h"

namespace {

thread_local Thread* t_current = nullptr;

bool NiceOf(Priority p, int* nice) {
  switch (p) {
    case IDLE:
      *nice = 19;
      return true;
    case NORMAL:
      *nice = 0;
      return true;
    case ABOVE_NORMAL:
      *nice = -5;
      return true;
    case HIGH:
      *nice = -10;
      return true;
  }
  return false;
}

pid_t CurrentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

}  // namespace

ThreadManager* ThreadManager::Instance() {
  // Never deleted: threads may outlive static destruction order.
  static ThreadManager* manager = [] {
    ThreadManager* created = new ThreadManager();
    // The OS thread that makes the first call (the application's main thread) gets a Thread of
    // its own, which represents it for the rest of the process.
    if (created->CurrentThread() == nullptr) {
      Thread* wrapped = new Thread(nullptr);
      wrapped->WrapCurrentWithThreadManager(created);
    }
    return created;
  }();
  return manager;
}

Thread* ThreadManager::CurrentThread() {
  return t_current;
}

void ThreadManager::SetCurrentThread(Thread* thread) {
  t_current = thread;
}

Thread::Thread(SocketServer* server) : PostQueue(server) {
  SetName("Thread", this);
}

Thread::~Thread() {
  Stop();
  Deactivate();
  ReleaseSends(nullptr, ANY_ID, nullptr);
  if (t_current == this) t_current = nullptr;
}

Thread* Thread::Current() {
  return t_current;
}

bool Thread::IsCurrent() const {
  return t_current == this;
}

bool Thread::SetName(const std::string& name, const void* obj) {
  if (started_) return false;
  name_ = name;
  if (obj != nullptr) {
    char suffix[32];
    snprintf(suffix, sizeof(suffix), " 0x%08" PRIXPTR, reinterpret_cast<uintptr_t>(obj));
    name_ += suffix;
  }
  return true;
}

bool Thread::SetPriority(Priority priority) {
  int nice = 0;
  if (!NiceOf(priority, &nice)) return false;
  Priority old = priority_.load();
  priority_ = priority;
  if (started_ && !ApplyPriority()) {
    priority_ = old;
    return false;
  }
  return true;
}

bool Thread::ApplyPriority() {
  int nice = 0;
  NiceOf(priority_.load(), &nice);
  pid_t tid = tid_.load();
  if (tid == 0) return true;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return true;
  // Raising the priority needs privileges; without them the thread keeps running as it is.
  return errno == EPERM || errno == EACCES;
}

bool Thread::Start(ThreadBody* body) {
  if (!owned_ || started_) return false;
  ThreadManager::Instance();
  try {
    thread_ = std::thread(&Thread::ThreadMain, this, body);
  } catch (const std::system_error&) {
    return false;
  }
  started_ = true;
  return true;
}

void Thread::ThreadMain(ThreadBody* body) {
  t_current = this;
  tid_.store(CurrentTid());
  // Debuggers show at most 15 characters.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  if (priority_ != NORMAL) ApplyPriority();
  if (body != nullptr) {
    body->Run(this);
  } else {
    Run();
  }
}

void Thread::Run() {
  Pump(FOREVER);
}

void Thread::Stop() {
  Quit();
  if (started_) {
    if (owned_) {
      if (thread_.joinable()) thread_.join();
      tid_.store(0);
    }
    started_ = false;
  }
  // Nobody delivers sends to a quitting thread, so release the callers still waiting. A Send
  // checks `quitting` under the lock before it queues, so none can slip in after this.
  ReleaseSends(nullptr, ANY_ID, nullptr);
}

bool Thread::WrapCurrentWithThreadManager(ThreadManager* manager) {
  if (started_) return false;
  tid_.store(CurrentTid());
  owned_ = false;
  started_ = true;
  manager->SetCurrentThread(this);
  return true;
}

bool Thread::Pump(int loop_ms) {
  const uint32_t end = loop_ms == FOREVER ? 0 : MsAfter(loop_ms);
  int next = loop_ms;
  for (;;) {
    QueuedMessage msg;
    if (!Get(&msg, next, true)) break;
    Dispatch(&msg);
    if (loop_ms != FOREVER) {
      next = MsDiff(end, NowMs());
      if (next < 0) return true;
    }
    for (int i = 0; i < kIdlePauseSteps && !prompt_dispatch_.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePauseStepMs));
    }
  }
  return !IsQuitting();
}

bool Thread::Send(MessageSink* sink, uint32_t id, MessagePayload* payload) {
  if (IsQuitting()) {
    delete payload;
    return false;
  }
  QueuedMessage msg;
  msg.sink = sink;
  msg.id = id;
  msg.payload = payload;
  if (IsCurrent()) {
    sink->OnMessage(&msg);
    return true;
  }
  ThreadManager* manager = ThreadManager::Instance();
  Thread* current = manager->CurrentThread();
  std::unique_ptr<Thread> temporary;
  if (current == nullptr) {
    temporary.reset(new Thread(nullptr));
    temporary->WrapCurrentWithThreadManager(manager);
    current = temporary.get();
  }
  std::atomic<bool> done{false};
  bool delivered = false;
  EnsureActive();
  bool queued = false;
  {
    LockGuard guard(&lock_);
    // Checked again under the lock: Stop sets `quitting` before it releases the waiting sends
    // under this lock, so a send queued here is either delivered or released.
    if (!IsQuitting()) {
      PendingSend send;
      send.from = current;
      send.message = msg;
      send.done = &done;
      send.delivered = &delivered;
      sends_.push_back(send);
      has_sends_.store(true);
      queued = true;
    }
  }
  if (!queued) {
    delete payload;
    return false;
  }
  socket_server()->WakeUp();
  // The socket server has no wake-up: poll the flag, serving sends addressed to us meanwhile
  // (two threads sending to each other must not deadlock).
  while (!done.load()) {
    current->DeliverSends();
    if (!done.load()) current->socket_server()->Wait(kSendPollMs, false);
  }
  return delivered;
}

void Thread::DeliverSends() {
  if (!has_sends_.load()) return;
  LockGuard guard(&lock_);
  while (!sends_.empty()) {
    PendingSend send = sends_.front();
    sends_.pop_front();
    lock_.Release();
    send.message.sink->OnMessage(&send.message);
    lock_.Acquire();
    // Wake first: once `done` is set the caller may return and destroy its Thread.
    send.from->socket_server()->WakeUp();
    *send.delivered = true;
    send.done->store(true);
  }
  has_sends_.store(false);
}

void Thread::ReleaseSends(MessageSink* sink, uint32_t id, std::vector<QueuedMessage>* removed) {
  std::vector<QueuedMessage> taken;
  {
    LockGuard guard(&lock_);
    for (auto it = sends_.begin(); it != sends_.end();) {
      bool match =
          (sink == nullptr || it->message.sink == sink) && (id == ANY_ID || it->message.id == id);
      if (!match) {
        ++it;
        continue;
      }
      taken.push_back(it->message);
      it->from->socket_server()->WakeUp();
      it->done->store(true);
      it = sends_.erase(it);
    }
  }
  if (removed != nullptr) {
    removed->insert(removed->end(), taken.begin(), taken.end());
    return;
  }
  for (QueuedMessage& m : taken) delete m.payload;
}

void Thread::Clear(MessageSink* sink, uint32_t id, std::vector<QueuedMessage>* removed) {
  ReleaseSends(sink, id, removed);
  PostQueue::Clear(sink, id, removed);
}
