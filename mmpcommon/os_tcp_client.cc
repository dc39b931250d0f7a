#include "mmpcommon/os_tcp_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "mmpcommon/sdk_log.h"
#include "mmpcommon/socket_errors.h"
#include "mmpcommon/socket_server.h"
#include "mmpcommon/thread.h"

namespace {

// Printed in the close log for a code without a name.
const char kUnknownErrorName[] = "Unknown error";

// The probe's payload: the five letters "hello" and a zero byte.
const char kProbePayload[6] = {'h', 'e', 'l', 'l', 'o', '\0'};

// Starts a non-blocking connect to host:port. The descriptor (or -1 when none could be made or
// the address is not IPv4 text), and in *state 1 connected, 0 under way, -1 failed.
int StartProbeConnect(const char* host_text, int port, int* state) {
  *state = -1;
  uint32_t addr = 0;
  if (host_text == nullptr || !ParseIPv4(host_text, &addr) || port <= 0 || port > 65535) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = addr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0) {
    *state = 1;
  } else if (errno == EINPROGRESS) {
    *state = 0;
  }
  return fd;
}

// A connect under way on `fd`: 1 connected, 0 still under way after `wait_ms`, -1 failed.
int PollProbeConnect(int fd, int wait_ms) {
  pollfd p{fd, POLLOUT, 0};
  int ready = poll(&p, 1, wait_ms);
  if (ready == 0) return 0;
  int err = 0;
  socklen_t len = sizeof(err);
  return ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 1 : -1;
}

// Ends a probe: a connected one sends "hello" and a zero byte first. Both close the descriptor.
int FinishProbe(int fd, bool connected) {
  if (connected) {
    fputs("Connected!/n", stderr);
    send(fd, kProbePayload, sizeof(kProbePayload), MSG_NOSIGNAL);
  } else {
    fputs("Cannot Connect the server!/n", stderr);
  }
  if (fd >= 0) close(fd);
  return connected ? 0 : -1;
}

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
  CancelReconnect();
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
  CancelReconnect();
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
  StartReconnect(error);
}

void TcpClient::StartReconnect(int error) {
  reconnect_error_ = error;
  probes_left_ = policy_.attempts - 1;
  timer_thread_ = Thread::Current();
  // A connection that never came up (its first connect failed) is not probed.
  if (!connected_ || probes_left_ <= 0 || timer_thread_ == nullptr) {
    GiveUp();
    return;
  }
  reconnecting_ = true;
  // The broken socket reports nothing more, and sends fail at once while the box is probed.
  Unsubscribe(socket_);
  socket_->Close();
  StartProbe();
}

void TcpClient::StartProbe() {
  const std::string host = remote_.hostname();
  int state = -1;
  probe_fd_ = StartProbeConnect(host.c_str(), remote_.port(), &state);
  if (state != 0) {
    ProbeDone(state == 1);
    return;
  }
  probe_deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(policy_.probe_timeout_ms);
  Schedule(kProbePollMs, kMsgProbeCheck);
}

void TcpClient::CheckProbe() {
  const int state = PollProbeConnect(probe_fd_, 0);
  if (state != 0) {
    ProbeDone(state == 1);
    return;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        probe_deadline_ - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) {
    ProbeDone(false);
    return;
  }
  Schedule(static_cast<int>(std::min<int64_t>(left, kProbePollMs)), kMsgProbeCheck);
}

void TcpClient::ProbeDone(bool connected) {
  const int ret = FinishProbe(probe_fd_, connected);
  probe_fd_ = -1;
  SDK_LOG_INFO("tcp client reconnect ret = %d ", ret);
  if (ret == 0) {
    SDK_LOG_INFO("tcp client reconnect ok");
    reconnecting_ = false;
    if (!Reestablish()) GiveUp();
    return;
  }
  if (--probes_left_ <= 0) {
    GiveUp();
    return;
  }
  Schedule(policy_.retry_sleep_ms, kMsgProbe);
}

void TcpClient::Schedule(int delay_ms, uint32_t step) {
  // A quitting thread takes no timer: nobody will serve this connection any more.
  if (!timer_thread_->PostDelayed(delay_ms, this, step)) {
    CancelReconnect();
    GiveUp();
  }
}

void TcpClient::GiveUp() {
  SDK_LOG_INFO("tcp client reconnect failed");
  reconnecting_ = false;
  connected_ = false;
  Closed.emit(this, reconnect_error_);
}

void TcpClient::CancelReconnect() {
  if (timer_thread_ != nullptr) timer_thread_->Clear(this);
  if (probe_fd_ >= 0) close(probe_fd_);
  probe_fd_ = -1;
  reconnecting_ = false;
}

void TcpClient::OnMessage(QueuedMessage* msg) {
  LockGuard guard(&lock_);
  delete msg->payload;
  // A message that was already taken off the queue when the reconnect was cancelled.
  if (!reconnecting_) return;
  if (msg->id == kMsgProbe) {
    StartProbe();
  } else if (msg->id == kMsgProbeCheck) {
    CheckProbe();
  }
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
  int state = -1;
  const int fd = StartProbeConnect(host_text, port, &state);
  if (state == 0) state = PollProbeConnect(fd, timeout_s * 1000);
  return FinishProbe(fd, state == 1);
}
