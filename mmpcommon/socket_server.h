// SocketServer: what a message queue waits on between messages. PhysicalSocketServer is the
// only implementation.
//
// Threads: Wait runs on the thread that owns the server (the queue's thread); WakeUp may be
// called from any thread (it does nothing: a queue notices posts within its 20 ms wait slices).
#pragma once

class PostQueue;
class Socket;

class SocketServer {
 public:
  virtual ~SocketServer() = default;
  // A plain blocking socket, not registered; null on failure. Caller owns it.
  virtual Socket* CreateSocket(int family, int type) = 0;
  // A non-blocking socket that reports events through Wait; null on failure. Caller owns it.
  virtual Socket* CreateEventSocket(int family, int type) = 0;
  virtual void SetMessageQueue(PostQueue* queue) = 0;
  // Waits up to `ms` (FOREVER: no limit) dispatching socket events when `process_io`.
  virtual bool Wait(int ms, bool process_io) = 0;
  virtual void WakeUp() = 0;
};
