/*
 * Carries RTP and RTCP datagrams over IPv4 UDP for one peer. The send methods address a fixed
 * destination through two ephemeral-port sockets. A single socket thread polls two non-blocking
 * receive sockets plus a wake pipe and hands each datagram to the callback. RTP is delivered from
 * any sender; RTCP is delivered only when the source is in the allowed list, which set-up and
 * AddAllowedSource fill under allowed_lock_. InitializeReceiveSockets must come before
 * StartReceiving, and StopReceiving before the sockets close, the order the destructor keeps.
 */
#include "engine/transport/udp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/video_engine/trace.h"

namespace engine {

namespace {

constexpr size_t kReceiveBufferSize = 65536;

bool ParseIpv4(const char* ip, uint32_t* address_be) {
  // Accepts dotted IPv4 text only; the address stays in network byte order, as destination_ and
  // allowed_ hold it.
  if (ip == nullptr || ip[0] == '\0') return false;
  in_addr addr;
  if (inet_pton(AF_INET, ip, &addr) != 1) return false;
  *address_be = addr.s_addr;
  return true;
}

int OpenSendSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int size = UdpTransport::kSendBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;  // ephemeral
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenReceiveSocket(uint32_t address_be, uint16_t port, uint16_t* bound_port) {
  // Non-blocking so ReceiveLoop can read until recvfrom fails rather than block after the last
  // datagram.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address_be;
  local.sin_port = htons(port);
  socklen_t length = sizeof(local);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(fd);
    return -1;
  }
  *bound_port = ntohs(local.sin_port);
  return fd;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

UdpTransport* UdpTransport::Create(int id, uint8_t num_socket_threads) {
  // Only 0 is refused; the transport runs one socket thread whatever the count.
  if (num_socket_threads < 1) return nullptr;
  return new UdpTransport(id);
}

void UdpTransport::Destroy(UdpTransport* transport) {
  delete transport;
}

UdpTransport::UdpTransport(int id) : id_(id) {}

UdpTransport::~UdpTransport() {
  // The thread is joined before the receive sockets it polls are closed.
  StopReceiving();
  CloseReceiveSockets();
  CloseFd(&rtp_send_fd_);
  CloseFd(&rtcp_send_fd_);
}

int32_t UdpTransport::InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port) {
  uint32_t address = 0;
  if (!ParseIpv4(ip, &address) || rtp_port == 0) {
    VIE_TRACE(kTraceError, "UdpTransport %d: invalid destination", id_);
    return -1;
  }
  // Calling again replaces the earlier send sockets.
  CloseFd(&rtp_send_fd_);
  CloseFd(&rtcp_send_fd_);
  rtp_send_fd_ = OpenSendSocket();
  rtcp_send_fd_ = OpenSendSocket();
  if (rtp_send_fd_ < 0 || rtcp_send_fd_ < 0) {
    VIE_TRACE(kTraceError, "UdpTransport %d: send sockets failed: %s", id_, std::strerror(errno));
    CloseFd(&rtp_send_fd_);
    CloseFd(&rtcp_send_fd_);
    return -1;
  }
  destination_ = address;
  rtp_destination_port_ = rtp_port;
  // Example: RTP port 5004 with rtcp_port 0 sends RTCP to 5005.
  rtcp_destination_port_ = rtcp_port ? rtcp_port : static_cast<uint16_t>(rtp_port + 1);
  std::lock_guard<std::mutex> guard(allowed_lock_);
  // The destination is added once, so RTCP from the peer being sent to is accepted.
  if (std::find(allowed_.begin(), allowed_.end(), address) == allowed_.end()) {
    allowed_.push_back(address);
  }
  return 0;
}

int32_t UdpTransport::AddAllowedSource(const char* ip) {
  uint32_t address = 0;
  if (!ParseIpv4(ip, &address)) return -1;
  std::lock_guard<std::mutex> guard(allowed_lock_);
  if (std::find(allowed_.begin(), allowed_.end(), address) == allowed_.end()) {
    allowed_.push_back(address);
  }
  return 0;
}

bool UdpTransport::IsAllowed(uint32_t address_be) {
  std::lock_guard<std::mutex> guard(allowed_lock_);
  return std::find(allowed_.begin(), allowed_.end(), address_be) != allowed_.end();
}

int32_t UdpTransport::SetToS(int dscp, bool /*use_set_sockopt*/) {
  if (dscp < 0 || dscp > 63 || rtp_send_fd_ < 0 || rtcp_send_fd_ < 0) return -1;
  // DSCP fills the upper six bits of the TOS byte: 46 becomes 184. Both send sockets must already
  // be open.
  const int tos = dscp << 2;
  if (setsockopt(rtp_send_fd_, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0 ||
      setsockopt(rtcp_send_fd_, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
    return -1;
  }
  return 0;
}

int32_t UdpTransport::InitializeReceiveSockets(UdpTransportData* callback, uint16_t port,
                                               const char* ip, const char* multicast_ip,
                                               uint16_t rtcp_port) {
  // Refused while receiving, since the socket thread is polling the current descriptors.
  if (callback == nullptr || (multicast_ip != nullptr && multicast_ip[0] != '\0') || receiving_) {
    return -1;
  }
  uint32_t address = htonl(INADDR_ANY);
  if (ip != nullptr && ip[0] != '\0' && !ParseIpv4(ip, &address)) return -1;
  CloseReceiveSockets();
  // Port 0 asks for ephemeral ports for both (tests).
  const uint16_t rtcp = port == 0   ? rtcp_port
                        : rtcp_port ? rtcp_port
                                    : static_cast<uint16_t>(port + 1);
  rtp_receive_fd_ = OpenReceiveSocket(address, port, &rtp_receive_port_);
  rtcp_receive_fd_ = OpenReceiveSocket(address, rtcp, &rtcp_receive_port_);
  if (rtp_receive_fd_ < 0 || rtcp_receive_fd_ < 0) {
    VIE_TRACE(kTraceError, "UdpTransport %d: receive ports %d/%d: %s", id_, port, rtcp,
              std::strerror(errno));
    CloseReceiveSockets();
    return -1;
  }
  callback_ = callback;
  return 0;
}

void UdpTransport::CloseReceiveSockets() {
  CloseFd(&rtp_receive_fd_);
  CloseFd(&rtcp_receive_fd_);
  rtp_receive_port_ = rtcp_receive_port_ = 0;
}

int32_t UdpTransport::StartReceiving(uint32_t /*number_of_buffers*/) {
  if (receiving_) return 0;
  if (rtp_receive_fd_ < 0 || rtcp_receive_fd_ < 0 || callback_ == nullptr) return -1;
  // The pipe lets StopReceiving interrupt poll without waiting out its timeout.
  if (pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  receiving_ = true;
  thread_ = std::thread(&UdpTransport::ReceiveLoop, this);
  return 0;
}

int32_t UdpTransport::StopReceiving() {
  // exchange lets only one caller go on; a repeated or concurrent stop returns 0 at once.
  if (!receiving_.exchange(false)) return 0;
  const char wake = 1;
  if (write(wake_fds_[1], &wake, 1) < 0) {
    // The loop also wakes every 100 ms on its own.
  }
  // After the join no callback can run.
  if (thread_.joinable()) thread_.join();
  CloseFd(&wake_fds_[0]);
  CloseFd(&wake_fds_[1]);
  return 0;
}

void UdpTransport::ReceiveLoop() {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReceiveBufferSize]);
  char from_ip[INET_ADDRSTRLEN];
  while (receiving_) {
    pollfd fds[3] = {
        {rtp_receive_fd_, POLLIN, 0}, {rtcp_receive_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    // A timeout or error just re-tests receiving_; the wake byte is never read, it only makes poll
    // return.
    if (poll(fds, 3, 100) <= 0) continue;
    for (int i = 0; i < 2 && receiving_; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Drains the socket until recvfrom fails, so one wake-up handles a burst of datagrams.
      while (receiving_) {
        sockaddr_in from{};
        socklen_t from_length = sizeof(from);
        const ssize_t n = recvfrom(fds[i].fd, buffer.get(), kReceiveBufferSize, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) break;  // drained (non-blocking)
        inet_ntop(AF_INET, &from.sin_addr, from_ip, sizeof(from_ip));
        const uint16_t from_port = ntohs(from.sin_port);
        // buffer and from_ip are reused for every datagram, so the pointers passed to the callback
        // hold only during that call.
        const int8_t* data = reinterpret_cast<const int8_t*>(buffer.get());
        // Index 0 is the RTP socket, whose datagrams skip the source check.
        if (i == 0) {
          callback_->IncomingRTPPacket(data, static_cast<size_t>(n), from_ip, from_port);
        } else if (IsAllowed(from.sin_addr.s_addr)) {
          callback_->IncomingRTCPPacket(data, static_cast<size_t>(n), from_ip, from_port);
        } else {
          const uint64_t dropped = ++dropped_foreign_;
          // Example: drop 3 gives 3 & 2 = 2 and is not logged; drop 4 gives 4 & 3 = 0 and is.
          if ((dropped & (dropped - 1)) == 0) {  // 1st, 2nd, 4th, 8th ...: no log flood
            VIE_TRACE(kTraceError,
                      "UdpTransport %d: RTCP from %s:%d is not from a box, dropped (%llu so far)",
                      id_, from_ip, from_port, static_cast<unsigned long long>(dropped));
          }
        }
      }
    }
  }
}

int UdpTransport::SendPacket(int /*channel*/, const void* data, size_t length) {
  if (rtp_send_fd_ < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination_;
  to.sin_port = htons(rtp_destination_port_);
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the answer is the bytes sent, or -1.
  const ssize_t n = sendto(rtp_send_fd_, data, length, MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&to), sizeof(to));
  return n < 0 ? -1 : static_cast<int>(n);
}

int UdpTransport::SendRTCPPacket(int /*channel*/, const void* data, size_t length) {
  if (rtcp_send_fd_ < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination_;
  to.sin_port = htons(rtcp_destination_port_);
  const ssize_t n = sendto(rtcp_send_fd_, data, length, MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&to), sizeof(to));
  return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace engine
