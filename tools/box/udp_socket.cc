/*
 * Wraps the POSIX calls for IPv4 UDP: addresses are built from dotted text, Bind opens a
 * non-blocking, close-on-exec datagram socket, and WaitReadable polls one or two sockets before
 * Receive reads them without blocking. Failures answer -1 with errno left for the caller, and a
 * descriptor of -1 marks a closed socket.
 */
#include "tools/box/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool MakeAddress(const std::string& host, uint16_t port, sockaddr_in* out) {
  // Zeroing clears sin_zero; inet_pton answers 1 only for a valid dotted quad, so host names and
  // IPv6 text give false.
  memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

UdpSocket::~UdpSocket() {
  Close();
}

void UdpSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int UdpSocket::Bind(const std::string& host, uint16_t port, int receive_buffer_bytes) {
  // Closing first means a second Bind replaces the old descriptor rather than leaking it.
  Close();
  sockaddr_in address;
  if (!MakeAddress(host, port, &address)) {
    errno = EINVAL;
    return -1;
  }
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return -1;
  if (receive_buffer_bytes > 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes,
                                             sizeof(receive_buffer_bytes)) != 0) {
    // Forcing past net.core.rmem_max needs CAP_NET_ADMIN; without it the kernel caps the
    // request at rmem_max (212 992 bytes on a stock system).
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof(receive_buffer_bytes));
  }
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // close() inside Close may overwrite errno, so the bind error is saved and restored for the
    // caller.
    int saved = errno;
    Close();
    errno = saved;
    return -1;
  }
  return 0;
}

int UdpSocket::WaitReadable(const UdpSocket* a, const UdpSocket* b, int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  // A null or closed `a` leaves its slot out and shifts `b` into slot 0, so each slot records
  // which bit it reports.
  int owner[2] = {0, 0};
  if (a != nullptr && a->fd_ >= 0) {
    fds[count] = {a->fd_, POLLIN, 0};
    owner[count++] = 1;
  }
  if (b != nullptr && b->fd_ >= 0) {
    fds[count] = {b->fd_, POLLIN, 0};
    owner[count++] = 2;
  }
  // Timeout and poll failure both answer 0.
  if (poll(fds, count, timeout_ms) <= 0) return 0;
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    // POLLERR counts as readable so a pending socket error comes out of the next Receive as -1.
    if (fds[i].revents & (POLLIN | POLLERR)) ready |= owner[i];
  }
  return ready;
}

int UdpSocket::Receive(uint8_t* buffer, size_t capacity, sockaddr_in* from) {
  sockaddr_in unused;
  if (from == nullptr) from = &unused;
  socklen_t from_length = sizeof(*from);
  ssize_t n = recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(from), &from_length);
  // Would-block and interrupted reads answer 0, so the caller simply waits again.
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  return static_cast<int>(n);
}

int UdpSocket::SendTo(const void* data, size_t length, const sockaddr_in& to) {
  ssize_t n = sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  return n < 0 ? -1 : static_cast<int>(n);
}

uint16_t UdpSocket::local_port() const {
  sockaddr_in address;
  socklen_t length = sizeof(address);
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

int UdpSocket::receive_buffer() const {
  int value = 0;
  socklen_t length = sizeof(value);
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &length) != 0) return 0;
  return value;
}
