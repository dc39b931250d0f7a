// Socket: the runtime's socket interface. Socket events reach their users through signals;
// Dispatcher: what the socket server's event loop calls for a registered socket.
//
// Threads: a socket belongs to the thread that waits on its server; it is created, used and
// closed there, and its signals are emitted there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mmpcommon/signal_slot.h"
#include "mmpcommon/socket_address.h"

// Event flags.
enum SocketEvent : uint8_t {
  DE_READ = 1,
  DE_WRITE = 2,
  DE_CONNECT = 4,
  DE_CLOSE = 8,
  DE_ACCEPT = 16,
};

// Socket states.
enum ConnState { CS_CLOSED = 0, CS_CONNECTING = 1, CS_CONNECTED = 2 };

// Options of GetOption/SetOption.
enum SocketOption {
  OPT_DONTFRAGMENT = 0,
  OPT_RCVBUF = 1,
  OPT_SNDBUF = 2,
  OPT_NODELAY = 3,
  OPT_IPV6_V6ONLY = 4,  // not supported
  OPT_REUSEADDR = 5,
};

class Socket : public SlotHolder {
 public:
  ~Socket() override = default;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* data, size_t len) = 0;
  virtual int SendTo(const void* data, size_t len, const SocketAddress& addr) = 0;
  virtual int Recv(void* buffer, size_t len) = 0;
  virtual int RecvFrom(void* buffer, size_t len, SocketAddress* out_addr) = 0;
  virtual int Listen(int backlog) = 0;
  virtual Socket* Accept(SocketAddress* out_addr) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual ConnState GetState() const = 0;
  virtual int EstimateMTU(void*) { return 0; }
  virtual int GetOption(SocketOption opt, int* value) = 0;
  virtual int SetOption(SocketOption opt, int value) = 0;
  virtual bool Create(int family, int type) = 0;
  // The system descriptor, -1 when none (logs and tests).
  virtual int GetDescriptor() const = 0;

  Signal<Socket*> ReadEvent;
  Signal<Socket*> WriteEvent;
  Signal<Socket*> ConnectEvent;
  Signal<Socket*, int> CloseEvent;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual uint8_t RequestedEvents() = 0;
  virtual void BeforeEvent(uint8_t flags) = 0;
  virtual void OnEvent(uint8_t flags, int error) = 0;
  virtual int Descriptor() = 0;
  virtual bool PeerClosed() = 0;
  // Returns whether the requested events changed since the last call, and clears the mark.
  virtual bool TakeEventsChanged() = 0;
  virtual bool Create(int type) = 0;
};
