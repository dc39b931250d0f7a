/*
 * Wraps a system socket descriptor in the Socket interface and, through DispatchedSocket, feeds it
 * to the PhysicalSocketServer poll loop. Each operation stores its mapped errno through
 * UpdateLastError and adjusts `requested_`, the event bits the loop polls for and reads through
 * RequestedEvents; every change also raises `requested_changed_` for TakeEventsChanged. Interest
 * is one-shot: OnEvent clears each bit it reports before emitting, and Recv, RecvFrom, Accept or a
 * blocked or short Send ask for it again. The loop calls BeforeEvent and then OnEvent, so handlers
 * already see the new state.
 */
#include "mmpcommon/physical_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "mmpcommon/physical_socket_server.h"
#include "mmpcommon/sdk_log.h"
#include "mmpcommon/socket_errors.h"

namespace {

// Read-modify-write of the status flags, so the flags already set are kept; a failed read or write
// returns false.
bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Maps a SocketOption to its setsockopt level and name; false means the option is unsupported, and
// GetOption and SetOption then return -1 without touching the stored error.
bool TranslateOption(SocketOption opt, int* level, int* name) {
  switch (opt) {
    case OPT_DONTFRAGMENT:
      *level = IPPROTO_IP;
      *name = IP_MTU_DISCOVER;
      return true;
    case OPT_RCVBUF:
      *level = SOL_SOCKET;
      *name = SO_RCVBUF;
      return true;
    case OPT_SNDBUF:
      *level = SOL_SOCKET;
      *name = SO_SNDBUF;
      return true;
    case OPT_NODELAY:
      *level = IPPROTO_TCP;
      *name = TCP_NODELAY;
      return true;
    case OPT_REUSEADDR:
      *level = SOL_SOCKET;
      *name = SO_REUSEADDR;
      return true;
    // Not supported here: GetOption and SetOption return -1 for it.
    case OPT_IPV6_V6ONLY:
      return false;
  }
  // Reached for a value outside the listed enumerators.
  return false;
}

}  // namespace

// An adopted descriptor is taken as already connected and interested in both reading and writing;
// SO_TYPE decides whether it is a datagram socket, and a failed query leaves it a stream socket.
PhysicalSocket::PhysicalSocket(PhysicalSocketServer* server, int descriptor)
    : descriptor_(descriptor), server_(server) {
  if (descriptor_ >= 0) {
    state_.store(CS_CONNECTED);
    SetRequested(DE_READ | DE_WRITE);
    int type = 0;
    socklen_t len = sizeof(type);
    if (getsockopt(descriptor_, SOL_SOCKET, SO_TYPE, &type, &len) == 0)
      datagram_ = type == SOCK_DGRAM;
  }
}

PhysicalSocket::~PhysicalSocket() {
  PhysicalSocket::Close();
}

// Must run right after the system call, before anything else can change errno; a non-negative
// result clears the error to 0.
void PhysicalSocket::UpdateLastError(int result) {
  error_.store(result < 0 ? SocketErrorFromErrno(errno) : 0);
}

void PhysicalSocket::AddRequested(uint8_t flags) {
  requested_.fetch_or(flags);
  requested_changed_.store(true);
}

void PhysicalSocket::RemoveRequested(uint8_t flags) {
  requested_.fetch_and(static_cast<uint8_t>(~flags));
  requested_changed_.store(true);
}

void PhysicalSocket::SetRequested(uint8_t flags) {
  requested_.store(flags);
  requested_changed_.store(true);
}

bool PhysicalSocket::Create(int family, int type) {
  // Any earlier descriptor is closed first, so calling Create twice does not leak one.
  PhysicalSocket::Close();
  descriptor_ = socket(family, type | SOCK_CLOEXEC, 0);
  UpdateLastError(descriptor_);
  datagram_ = type == SOCK_DGRAM;
  // A datagram socket has no connect step, so it asks for reads and writes at once; a stream
  // socket asks for nothing until Connect or Listen.
  if (datagram_) SetRequested(DE_READ | DE_WRITE);
  return descriptor_ >= 0;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_storage storage;
  socklen_t len = sizeof(storage);
  SocketAddress addr;
  // A failed query or an address that cannot be converted is logged and yields an empty
  // SocketAddress.
  if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&storage), &len) != 0 ||
      !addr.FromSockAddr(reinterpret_cast<sockaddr*>(&storage), len)) {
    DiagnosticMessage("PhysicalSocket::GetLocalAddress", __LINE__,
                      "GetLocalAddress: unable to get local addr, socket=%d", descriptor_);
    return SocketAddress();
  }
  return addr;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_storage storage;
  socklen_t len = sizeof(storage);
  SocketAddress addr;
  if (getpeername(descriptor_, reinterpret_cast<sockaddr*>(&storage), &len) != 0 ||
      !addr.FromSockAddr(reinterpret_cast<sockaddr*>(&storage), len)) {
    DiagnosticMessage("PhysicalSocket::GetRemoteAddress", __LINE__,
                      "GetRemoteAddress: unable to get remote addr, socket=%d", descriptor_);
    return SocketAddress();
  }
  return addr;
}

int PhysicalSocket::Bind(const SocketAddress& addr) {
  sockaddr_storage storage;
  socklen_t len = addr.ToSockAddr(&storage);
  int result = bind(descriptor_, reinterpret_cast<sockaddr*>(&storage), len);
  UpdateLastError(result);
  return result;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  // Only a closed socket may connect; a connecting, connected or listening one gets
  // SOCKET_EALREADY and -1.
  if (GetState() != CS_CLOSED) {
    SetError(SOCKET_EALREADY);
    return -1;
  }
  return DoConnect(addr);
}

int PhysicalSocket::DoConnect(const SocketAddress& addr) {
  SDK_LOG_INFO("socket start doConnect");
  // Creates a stream socket on demand; an address with family 0 falls back to AF_INET.
  if (descriptor_ < 0 &&
      !Create(addr.ipaddr().family == 0 ? AF_INET : addr.ipaddr().family, SOCK_STREAM)) {
    return -1;
  }
  sockaddr_storage storage;
  socklen_t len = addr.ToSockAddr(&storage);
  SDK_LOG_INFO("socket start call system api connect");
  int result = connect(descriptor_, reinterpret_cast<sockaddr*>(&storage), len);
  UpdateLastError(result);
  SDK_LOG_INFO("socket have send connect request");
  if (result == 0) {
    // Done at once (never the case for TCP on Linux, which always answers "in progress"): the
    // loop still reports CONNECT so that the user hears of it.
    state_.store(CS_CONNECTED);
    AddRequested(DE_CONNECT);
  } else if (IsBlockingError(GetError())) {
    AddRequested(DE_CONNECT);
    state_.store(CS_CONNECTING);
  } else {
    // Any other failure leaves the state unchanged and the error stored for GetError.
    return -1;
  }
  AddRequested(DE_READ | DE_WRITE);
  SDK_LOG_INFO("socket finish doConnect");
  return 0;
}

int PhysicalSocket::Send(const void* data, size_t len) {
  int sent = static_cast<int>(send(descriptor_, data, len, MSG_NOSIGNAL));
  UpdateLastError(sent);
  // A short write means the system buffer is full: ask to hear when it drains, so that the tail
  // waiting in the caller is sent then.
  if (sent >= 0 ? static_cast<size_t>(sent) < len : IsBlockingError(GetError())) {
    AddRequested(DE_WRITE);
  }
  return sent;
}

int PhysicalSocket::SendTo(const void* data, size_t len, const SocketAddress& addr) {
  sockaddr_storage storage;
  socklen_t alen = addr.ToSockAddr(&storage);
  int sent = static_cast<int>(
      sendto(descriptor_, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&storage), alen));
  UpdateLastError(sent);
  if (sent < 0 && IsBlockingError(GetError())) AddRequested(DE_WRITE);
  return sent;
}

int PhysicalSocket::Recv(void* buffer, size_t len) {
  int received = static_cast<int>(recv(descriptor_, buffer, len, 0));
  UpdateLastError(received);
  // A zero-length read also returns 0, so only a non-empty request counts as end of stream.
  if (received == 0 && len != 0) {
    // The peer closed. Report it as "would block" now; the loop reports the close on its next
    // pass, when the descriptor reads as closed.
    DiagnosticMessage("PhysicalSocket::Recv", __LINE__, "EOF from socket; deferring close event");
    // Keeping DE_READ lets the loop see the descriptor readable again; PeerClosed then reads 0 and
    // the loop reports DE_CLOSE.
    AddRequested(DE_READ);
    SetError(SOCKET_EWOULDBLOCK);
    return -1;
  }
  bool success = received >= 0 || IsBlockingError(GetError());
  // A datagram socket keeps reading after a hard error, so one failed receive does not stop later
  // datagrams; a stream socket stops asking for reads.
  if (success || datagram_) {
    AddRequested(DE_READ);
  }
  if (!success) DiagnosticMessage("PhysicalSocket::Recv", __LINE__, "Error = %d", GetError());
  return received;
}

int PhysicalSocket::RecvFrom(void* buffer, size_t len, SocketAddress* out_addr) {
  sockaddr_storage storage;
  socklen_t alen = sizeof(storage);
  int received = static_cast<int>(
      recvfrom(descriptor_, buffer, len, 0, reinterpret_cast<sockaddr*>(&storage), &alen));
  UpdateLastError(received);
  // The sender address is filled only on success.
  if (received >= 0 && out_addr != nullptr) {
    out_addr->FromSockAddr(reinterpret_cast<sockaddr*>(&storage), alen);
  }
  bool success = received >= 0 || IsBlockingError(GetError());
  if (success || datagram_) AddRequested(DE_READ);
  if (!success) DiagnosticMessage("PhysicalSocket::RecvFrom", __LINE__, "Error = %d", GetError());
  return received;
}

int PhysicalSocket::Listen(int backlog) {
  int result = listen(descriptor_, backlog);
  UpdateLastError(result);
  if (result == 0) {
    AddRequested(DE_ACCEPT);
    // A listening socket is marked connecting, which also makes a later Connect fail with
    // SOCKET_EALREADY.
    state_.store(CS_CONNECTING);
  }
  return result;
}

Socket* PhysicalSocket::Accept(SocketAddress* out_addr) {
  sockaddr_storage storage;
  socklen_t alen = sizeof(storage);
  int fd = accept4(descriptor_, reinterpret_cast<sockaddr*>(&storage), &alen, SOCK_CLOEXEC);
  UpdateLastError(fd);
  // Listen on: a connection the peer dropped before it was taken must not end accepting.
  AddRequested(DE_ACCEPT);
  if (fd < 0) return nullptr;
  if (out_addr != nullptr) out_addr->FromSockAddr(reinterpret_cast<sockaddr*>(&storage), alen);
  // Without a server nothing can register the new descriptor, so it is closed and nothing is
  // returned.
  if (server_ == nullptr) {
    close(fd);
    return nullptr;
  }
  // The caller owns the returned socket; null when registration or the switch to non-blocking mode
  // fails.
  return server_->AdoptSocket(fd);
}

int PhysicalSocket::Close() {
  // Idempotent: a socket with no descriptor returns 0 without changing state or error.
  if (descriptor_ < 0) return 0;
  int result = close(descriptor_);
  UpdateLastError(result);
  state_.store(CS_CLOSED);
  descriptor_ = -1;
  // Clearing interest stops the loop from polling a descriptor number that may be reused.
  SetRequested(0);
  return result;
}

int PhysicalSocket::GetOption(SocketOption opt, int* value) {
  int level = 0;
  int name = 0;
  if (value == nullptr || !TranslateOption(opt, &level, &name)) return -1;
  socklen_t len = sizeof(*value);
  int result = getsockopt(descriptor_, level, name, value, &len);
  UpdateLastError(result);
  // The system keeps a path-MTU discovery mode; anything other than IP_PMTUDISC_DONT reads as 1.
  if (result == 0 && opt == OPT_DONTFRAGMENT) *value = *value != IP_PMTUDISC_DONT ? 1 : 0;
  return result;
}

int PhysicalSocket::SetOption(SocketOption opt, int value) {
  int level = 0;
  int name = 0;
  if (!TranslateOption(opt, &level, &name)) return -1;
  // Example: true becomes IP_PMTUDISC_DO, false becomes IP_PMTUDISC_DONT.
  if (opt == OPT_DONTFRAGMENT) value = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  int result = setsockopt(descriptor_, level, name, &value, sizeof(value));
  UpdateLastError(result);
  return result;
}

DispatchedSocket::DispatchedSocket(PhysicalSocketServer* server, int descriptor)
    : PhysicalSocket(server, descriptor) {}

DispatchedSocket::~DispatchedSocket() {
  // Calls its own Close so the socket leaves the server before the base destructor runs; the base
  // Close then finds no descriptor and returns 0.
  DispatchedSocket::Close();
}

bool DispatchedSocket::Create(int family, int type) {
  if (!PhysicalSocket::Create(family, type)) return false;
  if (server_ == nullptr) return false;
  // Registered before the mode switch; Add keys the entry by the descriptor just created.
  server_->Add(this);
  return SetNonBlocking(descriptor_);
}

bool DispatchedSocket::Initialize() {
  if (server_ == nullptr || descriptor_ < 0) return false;
  server_->Add(this);
  return SetNonBlocking(descriptor_);
}

int DispatchedSocket::Close() {
  if (descriptor_ < 0) return 0;
  // Remove finds the entry by Descriptor(), which PhysicalSocket::Close resets to -1, so removal
  // must come first.
  if (server_ != nullptr) server_->Remove(this);
  return PhysicalSocket::Close();
}

void DispatchedSocket::BeforeEvent(uint8_t flags) {
  // Runs before OnEvent, so a connect or close handler already sees CS_CONNECTED or CS_CLOSED.
  if (flags & DE_CONNECT) state_.store(CS_CONNECTED);
  if (flags & DE_CLOSE) state_.store(CS_CLOSED);
}

void DispatchedSocket::OnEvent(uint8_t flags, int error) {
  if (flags & DE_CONNECT) {
    RemoveRequested(DE_CONNECT);
    ConnectEvent.emit(this);
  }
  if (flags & DE_ACCEPT) {
    // An accept is reported through ReadEvent; Accept asks for DE_ACCEPT again.
    RemoveRequested(DE_ACCEPT);
    ReadEvent.emit(this);
  }
  if (flags & DE_READ) {
    RemoveRequested(DE_READ);
    ReadEvent.emit(this);
  }
  if (flags & DE_WRITE) {
    RemoveRequested(DE_WRITE);
    WriteEvent.emit(this);
  }
  if (flags & DE_CLOSE) {
    // After a close every interest is dropped, so the loop stops polling this socket.
    SetRequested(0);
    CloseEvent.emit(this, error);
  }
}

bool DispatchedSocket::PeerClosed() {
  char byte;
  // Peeks one byte without consuming it; true only on an orderly shutdown (0), so waiting data or
  // an error (-1) reads as open.
  return recv(descriptor_, &byte, 1, MSG_PEEK) == 0;
}
