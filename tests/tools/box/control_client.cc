/*
 * Acts as the client end of a TCP control connection for box tests, driven from a single thread.
 * Send encodes a protobuf message with MsgEncoder and writes all its bytes. ReadSome polls and
 * receives bytes and feeds them to PacketParser, which calls on_recv_packet for each whole frame.
 * on_recv_packet decodes the frame and queues a copy in frames_. WaitFrame, Pending and WaitClosed
 * read through ReadSome until their condition holds or a deadline passes.
 */
#include "tests/tools/box/control_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <google/protobuf/message.h>

ControlClient::ControlClient() : parser_(std::make_unique<PacketParser>(this)) {}

ControlClient::~ControlClient() {
  Close();
}

bool ControlClient::Connect(const std::string& address, uint16_t port, const std::string& source) {
  // Closing first drops any old socket and queued frames. Resetting the parser keeps leftover
  // partial bytes from joining the new stream.
  Close();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  closed_ = false;
  parser_->Reset();
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Binding before connect makes the box see `source` as the peer address. On failure the socket
    // stays open until the next Close.
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
      return false;
    }
  }
  return connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
}

void ControlClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  frames_.clear();
}

bool ControlClient::Send(uint32_t type, const google::protobuf::Message& message) {
  MsgEncoder encoder(type, &message);
  if (encoder.result() != ME_OK) return false;
  return SendBytes(std::string(encoder.buffer(), static_cast<size_t>(encoder.length())));
}

bool ControlClient::SendBytes(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A short send
    // is resumed from the offset it reached.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ControlClient::ReadSome(int timeout_ms) {
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout or poll error counts as still open with nothing read.
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buffer[65536];
  ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
  // Zero bytes (orderly shutdown) or a receive error marks the connection closed for good, and
  // every later ReadSome returns false.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  // Feed may call on_recv_packet zero or more times before returning, and keeps any partial frame
  // for the next call.
  parser_->Feed(buffer, static_cast<int>(n));
  return true;
}

void ControlClient::on_recv_packet(const char* frame, int length) {
  MsgDecoder decoder(frame, length);
  if (decoder.result() != ME_OK) return;
  ReceivedFrame received;
  received.type = decoder.head().msg_type();
  // A fresh message of the same type is made and filled, so the queued frame owns its copy apart
  // from the decoder. Frames that fail to decode are dropped.
  received.message.reset(decoder.message()->New());
  received.message->CopyFrom(*decoder.message());
  frames_.push_back(std::move(received));
}

void ControlClient::on_pars_error(int) {}

std::unique_ptr<google::protobuf::Message> ControlClient::WaitFrame(uint32_t type,
                                                                    int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Queued frames of other types are used up and lost while searching.
    while (!frames_.empty()) {
      ReceivedFrame frame = std::move(frames_.front());
      frames_.pop_front();
      if (frame.type == type) return std::move(frame.message);
    }
    // The remaining time is computed again on each pass, so the overall wait stays within
    // timeout_ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !ReadSome(static_cast<int>(left))) return nullptr;
  }
}

size_t ControlClient::Pending() {
  // Reading repeats with zero waits while poll still reports data, so everything already arrived
  // is parsed before counting.
  while (ReadSome(0) && fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  return frames_.size();
}

bool ControlClient::WaitClosed(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    // Frames that arrive while waiting are queued, not dropped.
    ReadSome(static_cast<int>(left));
  }
  return true;
}
