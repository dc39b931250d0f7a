#include "mmpcommon/os_tcp_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mmpcommon/sdk_log.h"
#include "mmpcommon/socket_errors.h"
#include "mmpcommon/socket_server.h"
#include "mmpcommon/thread.h"

namespace {

// Printed in the close log for a code without a name.
const char kUnknownErrorName[] = "Unknown error";

// The probe's payload: the five letters "hello" and a zero byte.
const char kProbePayload[6] = {'h', 'e', 'l', 'l', 'o', '\0'};

Socket* NewEventSocket() {
  Thread* thread = Thread::Current();
  if (thread == nullptr || thread->socket_server() == nullptr) return nullptr;
  return thread->socket_server()->CreateEventSocket(AF_INET, SOCK_STREAM);
}

}  // namespace

TcpClient::TcpClient(Socket* socket) : socket_(socket) {
  if (socket_ == nullptr) {
    socket_ = NewEventSocket();
    owns_socket_ = socket_ != nullptr;
  }
  if (socket_ != nullptr) Subscribe(socket_);
  parser_ = new PacketParser(this);
}

TcpClient::~TcpClient() {
  SDK_LOG_INFO("tcp client release");
  if (parser_ != nullptr) {
    SDK_LOG_INFO("packet parser  release");
    parser_->Reset();
    delete parser_;
    parser_ = nullptr;
  }
  if (socket_ != nullptr && owns_socket_) {
    SDK_LOG_INFO("socket  release");
    delete socket_;
    socket_ = nullptr;
  }
  delete retired_;
  connected_ = false;
  SDK_LOG_INFO("tcp client release finish");
}

bool TcpClient::connected() {
  LockGuard guard(&lock_);
  return connected_;
}

int TcpClient::remain_len() {
  LockGuard guard(&lock_);
  return remain_len_;
}

Socket* TcpClient::socket() {
  LockGuard guard(&lock_);
  return socket_;
}

SocketAddress TcpClient::remote() {
  LockGuard guard(&lock_);
  return remote_;
}

void TcpClient::Subscribe(Socket* socket) {
  socket->ReadEvent.connect(this, &TcpClient::OnReadEvent);
  socket->WriteEvent.connect(this, &TcpClient::OnWriteEvent);
  socket->ConnectEvent.connect(this, &TcpClient::OnConnectEvent);
  socket->CloseEvent.connect(this, &TcpClient::OnCloseEvent);
}

void TcpClient::Unsubscribe(Socket* socket) {
  socket->ReadEvent.disconnect(this);
  socket->WriteEvent.disconnect(this);
  socket->ConnectEvent.disconnect(this);
  socket->CloseEvent.disconnect(this);
}

int TcpClient::Connect(const SocketAddress& addr) {
  LockGuard guard(&lock_);
  remote_ = addr;
  std::string host = remote_.hostname();
  if (host.empty() && remote_.ipaddr().family == AF_INET) {
    char text[32];
    if (FormatIPv4(remote_.ipaddr().v4, text, sizeof(text)) != nullptr) host = text;
  }
  char dotted[64] = {0};
  if (u_domain_to_ip(host.c_str(), dotted) == nullptr) {
    SDK_LOG_WARN("u_domain_to_ip failed");
    return -1;
  }
  SDK_LOG_INFO("connect %s", dotted);
  remote_.SetIP(dotted);
  if (socket_ == nullptr) return -1;
  return socket_->Connect(remote_);
}

int TcpClient::SendData(const char* buf, int len) {
  LockGuard guard(&lock_);
  if (!connected_) {
    SDK_LOG_INFO("tcp client is not connected");
    return -1;
  }
  if (socket_ == nullptr) return -1;
  SDK_LOG_INFO("tcp SendData,socket state=%d", socket_->GetState());
  if (socket_->GetState() == CS_CLOSED) {
    SDK_LOG_INFO("socket is not connected");
    return -1;
  }
  // A tail longer than the remain buffer could not be kept: refuse before sending anything.
  if (buf == nullptr || len < 0 || len > kRemainBufferSize) {
    SDK_LOG_WARN("tcp SendData refused,len=%d is not within 0..%d", len, kRemainBufferSize);
    return -1;
  }
  SendRemainData();
  if (remain_len_ != 0) return -2;
  int sent = socket_->Send(buf, static_cast<size_t>(len));
  if (sent < 0 && !IsBlockingError(socket_->GetError())) return -3;
  if (sent < 0) sent = 0;
  if (sent < len) {
    remain_len_ = len - sent;
    memcpy(remain_, buf + sent, static_cast<size_t>(remain_len_));
    SDK_LOG_INFO("push to remain buffer,size=%d", remain_len_);
  }
  return len;
}

int TcpClient::SendRemainData() {
  LockGuard guard(&lock_);
  if (socket_ == nullptr || remain_len_ <= 0) return -1;
  SDK_LOG_INFO("send remain buffer,size=%d", remain_len_);
  int sent = socket_->Send(remain_, static_cast<size_t>(remain_len_));
  if (sent < 0 && !IsBlockingError(socket_->GetError())) return -1;
  int n = sent < 0 ? 0 : (sent > remain_len_ ? remain_len_ : sent);
  if (n > 0) {
    memmove(remain_, remain_ + n, static_cast<size_t>(remain_len_ - n));
    remain_len_ -= n;
  }
  return n;
}

int TcpClient::Close(int reason) {
  LockGuard guard(&lock_);
  if (socket_ != nullptr) Unsubscribe(socket_);
  SDK_LOG_INFO("tcp client close, reason: %d ", reason);
  if (socket_ == nullptr) return 0;
  connected_ = false;
  return socket_->Close();
}

void TcpClient::OnConnectEvent(Socket*) {
  LockGuard guard(&lock_);
  if (connected_) {
    SDK_LOG_INFO("tcp client is already connected, ignore the connect event");
    return;
  }
  connected_ = true;
  Connected.emit(this);
}

void TcpClient::OnWriteEvent(Socket*) {
  LockGuard guard(&lock_);
  SendRemainData();
}

void TcpClient::OnReadEvent(Socket* socket) {
  LockGuard guard(&lock_);
  if (socket_ == nullptr) return;
  char buffer[kReadBufferSize];
  int n = socket_->Recv(buffer, sizeof(buffer));
  if (n > 0) {
    parser_->Feed(buffer, n);
    return;
  }
  int last_errno = errno;
  SDK_LOG_INFO("recv error,so close socket,fd=%d ret=%d lasterr=%d", socket_->GetDescriptor(), n,
               last_errno);
  OnCloseEvent(socket, socket_->GetError());
}

void TcpClient::on_recv_packet(const char* frame, int length) {
  LockGuard guard(&lock_);
  if (frame == nullptr) {
    SDK_LOG_INFO("buf is null");
    return;
  }
  PacketReceived.emit(this, frame, static_cast<unsigned>(length));
}

void TcpClient::on_pars_error(int) {
  SDK_LOG_ERR("TcpClient::on_pars_error,fd=%d", socket_ != nullptr ? socket_->GetDescriptor() : -1);
  OnCloseEvent(socket_, kFramingErrorCode);
}

void TcpClient::OnCloseEvent(Socket* socket, int error) {
  LockGuard guard(&lock_);
  if (socket == nullptr || socket != socket_) return;
  const char* name = ErrorName(error);
  SDK_LOG_INFO("tcp closed,socket state=%d,fd=%d err=[%d]%s", socket->GetState(),
               socket_->GetDescriptor(), error, name != nullptr ? name : kUnknownErrorName);
  if (error <= 0) {
    connected_ = false;
    Closed.emit(this, error);
    return;
  }
  SDK_LOG_INFO("tcp client start to reconnect,error=%d", error);
  int attempts = policy_.attempts;
  const std::string host = remote_.hostname();
  while (connected_ && --attempts > 0) {
    int ret = ProbeServerMs(host.c_str(), remote_.port(), policy_.probe_timeout_ms);
    SDK_LOG_INFO("tcp client reconnect ret = %d ", ret);
    if (ret == 0) {
      SDK_LOG_INFO("tcp client reconnect ok");
      if (Reestablish()) return;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(policy_.retry_sleep_ms));
  }
  SDK_LOG_INFO("tcp client reconnect failed");
  connected_ = false;
  Closed.emit(this, error);
}

bool TcpClient::Reestablish() {
  Socket* fresh = NewEventSocket();
  if (fresh == nullptr) {
    SDK_LOG_ERR("tcp client can not create a socket to reconnect");
    return false;
  }
  Socket* old_socket = socket_;
  Unsubscribe(old_socket);
  old_socket->Close();
  if (owns_socket_) Retire(old_socket);
  socket_ = fresh;
  owns_socket_ = true;
  // The new connection starts on a frame boundary in both directions: bytes of a frame that was
  // cut off on the old one would only corrupt the first frame of the new one.
  parser_->Reset();
  remain_len_ = 0;
  socket_->Connect(remote_);
  Subscribe(socket_);
  return true;
}

void TcpClient::Retire(Socket* old_socket) {
  // The old socket is still emitting the event that led here: delete it once the dispatch has
  // returned, through the thread's queue.
  Thread* thread = Thread::Current();
  if (thread != nullptr) {
    auto* dispose = new DisposeData<Socket>(old_socket);
    if (thread->Post(nullptr, DISPOSE_ID, dispose)) return;
    // A quitting thread queues nothing: keep the socket here instead.
    dispose->Release();
    delete dispose;
  }
  delete retired_;  // an earlier one is no longer on any stack
  retired_ = old_socket;
}

int TcpClient::ProbeServer(const char* host_text, int port, int timeout_s) {
  return ProbeServerMs(host_text, port, timeout_s * 1000);
}

int TcpClient::ProbeServerMs(const char* host_text, int port, int timeout_ms) {
  bool ok = false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint32_t addr = 0;
  if (fd >= 0 && host_text != nullptr && ParseIPv4(host_text, &addr) && port > 0 && port <= 65535) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = addr;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    if (rc == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, timeout_ms) > 0) {
        int err = 0;
        socklen_t len = sizeof(err);
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    fcntl(fd, F_SETFL, flags);
  }
  if (ok) {
    fputs("Connected!/n", stderr);
    send(fd, kProbePayload, sizeof(kProbePayload), MSG_NOSIGNAL);
    close(fd);
    return 0;
  }
  if (fd >= 0) close(fd);
  fputs("Cannot Connect the server!/n", stderr);
  return -1;
}
