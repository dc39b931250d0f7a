/*
 * Keeps an endpoint as host text, a parsed address and a port, and converts it to and from text
 * and the system sockaddr forms. SetIP fills the address only when the text is a dotted IPv4
 * literal, so a name leaves the address empty. ToString prefers that name, while ToSockAddr and
 * FromSockAddr follow the address family. The free functions parse and format dotted quads and
 * resolve a name to its first IPv4 address with getaddrinfo.
 */
#include "mmpcommon/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

IPAddress IPAddress::FromV4(uint32_t network_order) {
  IPAddress ip;
  ip.family = AF_INET;
  ip.v4 = network_order;
  return ip;
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) : ip_(ip) {
  SetPort(port);
}

SocketAddress::SocketAddress(const std::string& host, int port) {
  SetIP(host);
  SetPort(port);
}

void SocketAddress::SetIP(const std::string& text) {
  hostname_ = text;
  uint32_t addr = 0;
  // addr stays 0 when parsing fails. literal_ records whether the text was a dotted address, which
  // ToString uses to choose between the name and the formatted address.
  literal_ = ParseIPv4(text.c_str(), &addr);
  ip_ = literal_ ? IPAddress::FromV4(addr) : IPAddress();
  scope_id_ = 0;
}

void SocketAddress::SetPort(int port) {
  // Out-of-range values such as -1 or 70000 leave the previous port as it was, which is 0 for a
  // new object.
  if (port >= 0 && port <= 65535) port_ = static_cast<uint16_t>(port);
}

std::string SocketAddress::ToString() const {
  std::string host;
  if (!literal_ && !hostname_.empty()) {
    host = hostname_;
  } else if (ip_.family == AF_INET) {
    char text[32];
    if (FormatIPv4(ip_.v4, text, sizeof(text)) != nullptr) host = text;
  } else if (ip_.family == AF_INET6) {
    host = "[]";
  }
  return host + ":" + std::to_string(port_);
}

socklen_t SocketAddress::ToSockAddr(sockaddr_storage* out) const {
  memset(out, 0, sizeof(*out));
  if (ip_.family == AF_INET) {
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    in->sin_addr.s_addr = ip_.v4;
    return sizeof(sockaddr_in);
  }
  if (ip_.family == AF_INET6) {
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port_);
    memcpy(in6->sin6_addr.s6_addr, ip_.v6, 16);
    in6->sin6_scope_id = scope_id_;
    return sizeof(sockaddr_in6);
  }
  return 0;
}

bool SocketAddress::FromSockAddr(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return false;
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    // Copied out rather than cast, so the caller's buffer need not be aligned for sockaddr_in.
    memcpy(&in, addr, sizeof(in));
    *this = SocketAddress(IPAddress::FromV4(in.sin_addr.s_addr), ntohs(in.sin_port));
    return true;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    memcpy(&in6, addr, sizeof(in6));
    IPAddress ip;
    ip.family = AF_INET6;
    memcpy(ip.v6, in6.sin6_addr.s6_addr, 16);
    *this = SocketAddress(ip, ntohs(in6.sin6_port));
    // Set after the assignment, because the assignment builds a fresh object whose scope is 0.
    scope_id_ = in6.sin6_scope_id;
    return true;
  }
  return false;
}

bool ParseIPv4(const char* text, uint32_t* network_order) {
  if (text == nullptr) return false;
  uint8_t parts[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return false;
    int value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      // Checked on every digit, so a long run like "0000000256" fails before value can grow.
      if (value > 255) return false;
      ++p;
    }
    parts[i] = static_cast<uint8_t>(value);
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  if (*p == '.') ++p;
  if (*p != '\0') return false;
  uint32_t addr;
  // parts holds the octets in text order, which is network byte order in memory.
  memcpy(&addr, parts, 4);
  if (network_order != nullptr) *network_order = addr;
  return true;
}

const char* FormatIPv4(uint32_t network_order, char* buffer, size_t size) {
  if (buffer == nullptr || size <= 21) return nullptr;
  uint8_t b[4];
  memcpy(b, &network_order, 4);
  snprintf(buffer, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return buffer;
}

const char* u_domain_to_ip(const char* host, char* out) {
  if (host == nullptr || *host == '\0') return nullptr;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // With AF_INET hints each result carries a sockaddr_in, and only the first one is read.
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return nullptr;
  static const char kResolved[] = "";
  const char* answer = kResolved;
  if (out != nullptr) {
    sockaddr_in in;
    memcpy(&in, result->ai_addr, sizeof(in));
    if (inet_ntop(AF_INET, &in.sin_addr, out, 64) == nullptr) out[0] = '\0';
    answer = out;
  }
  freeaddrinfo(result);
  return answer;
}
