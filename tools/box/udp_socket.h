// UdpSocket: one IPv4 datagram socket, non-blocking, closed by its destructor.
//
// Threads: one thread at a time per socket.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Parses "a.b.c.d" and a port into `out`; false for anything else.
bool MakeAddress(const std::string& host, uint16_t port, sockaddr_in* out);
std::string AddressText(const sockaddr_in& address);

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to host:port (port 0 picks a free one) with the given receive buffer size (0 keeps
  // the system's). The size is forced past the system's cap where the process may (with
  // CAP_NET_ADMIN), else asked for up to the cap. Answers 0 or -1 (errno kept).
  int Bind(const std::string& host, uint16_t port, int receive_buffer_bytes);
  void Close();

  // Waits up to `timeout_ms` for a datagram on either socket (null ones are skipped); answers
  // a bit set: 1 for `a`, 2 for `b`.
  static int WaitReadable(const UdpSocket* a, const UdpSocket* b, int timeout_ms);

  // Answers the datagram length, 0 when nothing is waiting, -1 on error. A datagram longer
  // than `capacity` is cut (the caller's buffer bounds every read).
  int Receive(uint8_t* buffer, size_t capacity, sockaddr_in* from);
  int SendTo(const void* data, size_t length, const sockaddr_in& to);

  int fd() const { return fd_; }
  uint16_t local_port() const;
  // The buffer size the kernel granted (twice the request on Linux; without CAP_NET_ADMIN the
  // request is first capped at net.core.rmem_max).
  int receive_buffer() const;

 private:
  int fd_ = -1;
};
