// SocketAddress (host text, IP address, port) and the small host-address functions: dotted-quad
// parsing and formatting and IPv4 name resolution.
//
// Threads: value types; the functions may be called from any thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

struct IPAddress {
  uint16_t family = 0;  // 0 none, AF_INET, AF_INET6
  uint32_t v4 = 0;      // network byte order
  uint8_t v6[16] = {};

  static IPAddress FromV4(uint32_t network_order);
};

class SocketAddress {
 public:
  SocketAddress() = default;
  // The port is stored only when it is at most 65535 (else it stays 0).
  SocketAddress(const IPAddress& ip, int port);
  // SetIP(host) and SetPort(port).
  SocketAddress(const std::string& host, int port);

  // hostname = text; a dotted IPv4 text also sets the address (literal), any other text clears it.
  void SetIP(const std::string& text);
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  uint16_t port() const { return port_; }
  uint32_t scope_id() const { return scope_id_; }
  bool IsLiteral() const { return literal_; }
  bool IsNil() const { return hostname_.empty() && ip_.family == 0; }

  // host part + ":" + port: the host name unless the record is a literal or has none, else the
  // IPv4 text of the address (IPv6 in brackets, its text left empty).
  std::string ToString() const;

  // System form: the length written (16 for IPv4, 28 for IPv6), 0 for other families.
  socklen_t ToSockAddr(sockaddr_storage* out) const;
  // From a system address (IPv4 and IPv6 only); the host name stays empty.
  bool FromSockAddr(const sockaddr* addr, socklen_t len);

 private:
  std::string hostname_;
  IPAddress ip_;
  uint16_t port_ = 0;
  uint32_t scope_id_ = 0;
  bool literal_ = false;
};

// "a.b.c.d" (each part decimal, starting with a digit, at most 255; one trailing "." allowed)
// into a network-order address. False for any other text.
bool ParseIPv4(const char* text, uint32_t* network_order);
// "%d.%d.%d.%d" of the four address bytes into buffer; null (nothing written) when the buffer
// holds 21 characters or fewer.
const char* FormatIPv4(uint32_t network_order, char* buffer, size_t size);
// First IPv4 address of `host` (a name or a dotted text) in dotted form into `out` (capacity 64,
// may be null); returns `out` (or a static marker when `out` is null), null when resolution fails.
const char* u_domain_to_ip(const char* host, char* out);
