// PhysicalSocketServer: the poll-based event loop that a Thread waits on between messages, and
// the registry of the sockets it watches.
//
// Events are produced only inside Wait, on the waiting thread:
// registered dispatchers are served in ascending descriptor order, at most 64 watched for reading
// and 64 for writing per wait. Handlers run with the server lock released (a handler takes its
// owner's lock, which is held around Add and Remove). A handler may Add or Remove; the pass then
// ends and the remaining dispatchers are served on the next one.
//
// Threads: Wait and the sockets' use run on the owning thread. Add/Remove take the lock.
// WakeUp does nothing: a queue notices posts within its 20 ms wait slices.
//
// Ownership: the registry does not own the dispatchers; sockets remove themselves on Close.
#pragma once

#include <cstddef>
#include <map>

#include "mmpcommon/lock.h"
#include "mmpcommon/socket_server.h"

class Dispatcher;
class DispatchedSocket;

class PhysicalSocketServer : public SocketServer {
 public:
  static constexpr size_t kMaxDispatchers = 1024;
  static constexpr int kMaxWatched = 64;
  // Longest sleep of a FOREVER wait when nothing is watched.
  static constexpr int kIdleSleepMs = 20;

  PhysicalSocketServer() = default;
  ~PhysicalSocketServer() override;
  PhysicalSocketServer(const PhysicalSocketServer&) = delete;
  PhysicalSocketServer& operator=(const PhysicalSocketServer&) = delete;

  Socket* CreateSocket(int family, int type) override;
  Socket* CreateEventSocket(int family, int type) override;
  void SetMessageQueue(PostQueue*) override {}
  // Dispatches events until `ms` is used up (FOREVER: until poll fails). When nothing is watched
  // it sleeps instead (FOREVER: 20 ms). Always true.
  bool Wait(int ms, bool process_io) override;
  void WakeUp() override {}
  // Wraps an accepted descriptor in a registered, non-blocking DispatchedSocket (caller owns it).
  DispatchedSocket* AdoptSocket(int descriptor);

  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);
  size_t registered_count();

 private:
  void DispatchReady(struct pollfd* fds, size_t count);

  std::map<int, Dispatcher*> registry_;  // guarded by lock_
  Lock lock_;
  bool waiting_ = false;
  bool registry_changed_ = false;  // guarded by lock_
};
