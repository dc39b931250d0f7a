/*
 * Turns a non-blocking socket's byte stream into decoded control frames for a handler, and buffers
 * the bytes the box sends. OnReadable pulls chunks into TakeBytes, which checks the opening bytes
 * against the probe and then feeds the PacketParser; the parser calls back on_recv_packet for each
 * whole frame, or on_pars_error. End is the one way a connection stops: it keeps the first reason,
 * marks the connection over and resets the parser, and from then on reads, sends and late frames
 * are ignored. Send and SendBytes append to out_ and try to write at once; OnWritable drains the
 * rest when poll reports room.
 */
#include "tools/box/control/control_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "mmpcommon/sdk_log.h"

namespace {

// What the PC's client sends on its probe connection before it re-establishes a broken one.
constexpr char kProbe[] = {'h', 'e', 'l', 'l', 'o', '\0'};
// sizeof counts the trailing zero, so kProbeSize is 6 and the zero must arrive too for a match.
constexpr size_t kProbeSize = sizeof(kProbe);
// A PC that stops reading while the box keeps sending is dropped past this backlog.
constexpr size_t kMaxQueuedBytes = 1 << 20;
// With the 16-round cap in OnReadable, one call reads at most 16 × 16384 = 262,144 bytes.
constexpr size_t kReadChunk = 16384;

// The buffer starts zeroed, so a failed inet_ntop yields an empty string rather than garbage.
std::string IpText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

}  // namespace

ControlConnection::ControlConnection(int fd, int id, const sockaddr_in& peer,
                                     const sockaddr_in& local, Handler* handler)
    : fd_(fd),
      id_(id),
      peer_(peer),
      peer_ip_(IpText(peer)),
      peer_text_(peer_ip_ + ":" + std::to_string(ntohs(peer.sin_port))),
      local_ip_(IpText(local)),
      handler_(handler),
      parser_(this) {}

ControlConnection::~ControlConnection() {
  if (fd_ >= 0) close(fd_);
}

// Only the first call counts, so the logged reason is the first cause; resetting the parser drops
// any partly received frame.
void ControlConnection::End(const std::string& reason) {
  if (over_) return;
  over_ = true;
  close_reason_ = reason;
  parser_.Reset();
}

// An EINTR retry uses up one of the 16 rounds; EAGAIN means the socket is drained and leaves the
// connection open.
bool ControlConnection::OnReadable() {
  char buffer[kReadChunk];
  // Bounded, so one busy connection cannot starve the others.
  for (int round = 0; round < 16 && !over_; ++round) {
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n > 0) {
      TakeBytes(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      End("closed by the PC");
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      End(std::string("read error: ") + strerror(errno));
    }
    break;
  }
  return !over_;
}

// For example, a first read of "hel" is held and returns; a next read of "lo\0" plus frame bytes
// completes the probe, calls OnProbe and passes the remaining bytes to the parser. A first read of
// "he" plus any third byte other than 'l' fails the compare at three bytes, and those three go to
// the parser as frame data.
void ControlConnection::TakeBytes(const char* data, size_t length) {
  if (!prefix_decided_) {
    // Hold the first bytes until they either are the probe or cannot be.
    size_t take = std::min(length, kProbeSize - prefix_.size());
    prefix_.append(data, take);
    data += take;
    length -= take;
    bool may_be_probe = memcmp(prefix_.data(), kProbe, prefix_.size()) == 0;
    if (may_be_probe && prefix_.size() < kProbeSize) return;
    prefix_decided_ = true;
    if (may_be_probe) {
      handler_->OnProbe(this);
    } else {
      parser_.Feed(prefix_.data(), static_cast<int>(prefix_.size()));
    }
    prefix_.clear();
    // The handler or parser may have ended the connection while handling the prefix.
    if (over_) return;
  }
  if (length > 0) parser_.Feed(data, static_cast<int>(length));
}

// Only frames that decode reach the handler; one bad frame ends the whole connection.
void ControlConnection::on_recv_packet(const char* frame, int length) {
  if (over_) return;
  MsgDecoder decoder(frame, length);
  if (decoder.result() != ME_OK) {
    std::string error = MsgErrorName(decoder.result());
    SDK_LOG_ERR("box: control frame from %s does not decode %s, connection closed",
                peer_text_.c_str(), error.c_str());
    End("malformed frame " + error);
    return;
  }
  handler_->OnMessage(this, decoder.head(), *decoder.message());
}

void ControlConnection::on_pars_error(int /*error*/) {
  SDK_LOG_ERR("box: control stream from %s is not framed, connection closed",
              peer_text_.c_str());
  End("framing error");
}

// An encoding failure returns false but leaves the connection open, unlike a send failure.
bool ControlConnection::Send(uint32_t type, const google::protobuf::Message& message) {
  if (over_) return false;
  MsgEncoder encoder(type, &message);
  if (encoder.result() != ME_OK) return false;
  return SendBytes(std::string(encoder.buffer(), static_cast<size_t>(encoder.length())));
}

// The limit counts the new bytes too: with 1,000,000 queued, adding 100,000 exceeds 1,048,576 and
// ends the connection, and any single call over 1 MiB always does.
bool ControlConnection::SendBytes(const std::string& bytes) {
  if (over_) return false;
  if (out_.size() + bytes.size() > kMaxQueuedBytes) {
    End("the PC does not read");
    return false;
  }
  out_.append(bytes);
  return OnWritable();
}

bool ControlConnection::OnWritable() {
  while (!out_.empty() && !over_) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      // Any other result, including a return of 0, ends the connection.
      End(std::string("send error: ") + strerror(errno));
    }
  }
  return !over_;
}
