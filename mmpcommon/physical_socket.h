// PhysicalSocket: the Socket interface on a system socket. DispatchedSocket: its non-blocking,
// event-reporting form, registered with a PhysicalSocketServer from creation (or adoption) until
// Close or destruction; it is what CreateEventSocket returns and what TcpClient uses.
//
// Every operation stores the socket error code of its system call (see socket_errors.h) for
// GetError.
//
// Threads: a socket belongs to the thread that waits on its server. Send and GetError may also be
// called from another thread while that thread dispatches (TcpClient serializes such callers with
// its own lock): the event interest, state and error are atomics for that reason.
#pragma once

#include <atomic>

#include "mmpcommon/socket.h"

class PhysicalSocketServer;

class PhysicalSocket : public Socket {
 public:
  // Wraps `descriptor` (-1: none yet). A valid descriptor counts as connected.
  PhysicalSocket(PhysicalSocketServer* server, int descriptor = -1);
  ~PhysicalSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* data, size_t len) override;
  int SendTo(const void* data, size_t len, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t len) override;
  int RecvFrom(void* buffer, size_t len, SocketAddress* out_addr) override;
  int Listen(int backlog) override;
  Socket* Accept(SocketAddress* out_addr) override;
  int Close() override;
  int GetError() const override { return error_.load(); }
  void SetError(int error) override { error_.store(error); }
  ConnState GetState() const override { return static_cast<ConnState>(state_.load()); }
  int GetOption(SocketOption opt, int* value) override;
  int SetOption(SocketOption opt, int value) override;
  bool Create(int family, int type) override;
  int GetDescriptor() const override { return descriptor_; }

  uint8_t requested() const { return requested_.load(); }

 protected:
  int DoConnect(const SocketAddress& addr);
  void UpdateLastError(int result);
  void AddRequested(uint8_t flags);
  void RemoveRequested(uint8_t flags);
  void SetRequested(uint8_t flags);

  int descriptor_ = -1;
  PhysicalSocketServer* server_;  // not owned
  std::atomic<uint8_t> requested_{0};
  std::atomic<bool> requested_changed_{false};
  bool datagram_ = false;
  std::atomic<int> error_{0};
  std::atomic<int> state_{CS_CLOSED};
};

class DispatchedSocket : public PhysicalSocket, public Dispatcher {
 public:
  DispatchedSocket(PhysicalSocketServer* server, int descriptor = -1);
  ~DispatchedSocket() override;

  // Also registers with the server and switches to non-blocking mode.
  bool Create(int family, int type) override;
  bool Create(int type) override { return Create(AF_INET, type); }
  // Leaves the server, then closes.
  int Close() override;
  // Registers an adopted descriptor and switches it to non-blocking mode.
  bool Initialize();

  uint8_t RequestedEvents() override { return requested_.load(); }
  void BeforeEvent(uint8_t flags) override;
  void OnEvent(uint8_t flags, int error) override;
  int Descriptor() override { return descriptor_; }
  bool PeerClosed() override;
  bool TakeEventsChanged() override { return requested_changed_.exchange(false); }
};
