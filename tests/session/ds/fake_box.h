// FakeBox: an in-test box control server on ADDRESS:11222 (any 127.0.0.x), on its own thread. It
// speaks the control frames, records every message it receives (decoded), and answers as told:
// start requests with OK, PEER_REJECT_CALL, PEER_BUSY or nothing; paging commands with their
// confirmation; the PC's heartbeats with its own when asked to. On request it sends a stop
// request, a heartbeat or raw bytes, closes a connection in order, or resets it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mmpcommon/mmp_gpb.h"
#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_error_code.pb.h"
#include "tests/mmpcommon/runtime_test_util.h"

namespace session_test {

// Polls a condition until it holds or the time (default 5 s) passes.
using runtime_test::WaitUntil;
inline bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 5000) {
  return WaitUntil(pred, timeout_ms);
}

// One control frame: the ten-byte head and the body's bytes.
inline std::string EncodeFrame(uint32_t type, const google::protobuf::Message& msg) {
  auto encoder = std::make_unique<MsgEncoder>(type, &msg);
  return std::string(encoder->buffer(), static_cast<size_t>(encoder->length()));
}

class FakeBox {
 public:
  enum class Answer { kAccept, kReject, kBusy, kSilent, kInvalidState };

  struct Received {
    size_t connection = 0;
    uint32_t type = 0;
    std::shared_ptr<google::protobuf::Message> message;  // null when it did not decode
  };

  // Listens on `address`:`port`; ok() tells whether it could.
  explicit FakeBox(const std::string& address, int port = 11222) : address_(address) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0 &&
          listen(listener_, 8) == 0;
    thread_ = std::thread([this] { Loop(); });
  }

  ~FakeBox() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    thread_.join();
    for (Connection& c : connections_)
      if (c.fd >= 0) close(c.fd);
    if (listener_ >= 0) close(listener_);
  }
  FakeBox(const FakeBox&) = delete;
  FakeBox& operator=(const FakeBox&) = delete;

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

  // How the box answers start requests, and with which version text and reason.
  void set_answer(Answer answer, int reject_reason = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    reject_reason_ = reject_reason;
  }
  void set_version(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
  }
  // Whether paging commands are confirmed (default yes).
  void set_confirm_commands(bool confirm) {
    std::lock_guard<std::mutex> lock(mutex_);
    confirm_commands_ = confirm;
  }
  // Whether each heartbeat of the PC is answered with one of the box's (default no).
  void set_echo_heartbeats(bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_heartbeats_ = echo;
  }

  size_t connection_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }
  bool peer_closed(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < connections_.size() && connections_[i].peer_closed;
  }
  // The connection is over, whichever side ended it.
  bool ended(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < connections_.size() && (connections_[i].peer_closed || connections_[i].fd < 0);
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Messages of one type, in arrival order.
  std::vector<Received> received(uint32_t type) {
    std::vector<Received> out;
    for (const Received& r : received())
      if (r.type == type) out.push_back(r);
    return out;
  }
  size_t count(uint32_t type) { return received(type).size(); }
  bool WaitForCount(uint32_t type, size_t n, int timeout_ms = 5000) {
    return WaitFor([&] { return count(type) >= n; }, timeout_ms);
  }
  template <typename T>
  T Last(uint32_t type) {
    auto all = received(type);
    T out;
    if (!all.empty() && all.back().message) out.CopyFrom(*all.back().message);
    return out;
  }

  // To the last connection made.
  void SendStop() {
    mmp::StopProjectionRequest stop;
    stop.set_self_ip("10.9.9.9");  // the PC must go by the connection, not by this field
    stop.set_reason(mmp::USER_DROP);
    SendFrame(EncodeFrame(mmp::DS_STOP_PROJECTION_REQUEST, stop));
  }
  void SendHeartBeat() {
    mmp::ProjectionHeartBeat beat;
    beat.set_self_ip(address_);
    SendFrame(EncodeFrame(mmp::DS_HEART_BEAT, beat));
  }
  void SendFrame(const std::string& bytes) {
    Do([this, bytes] {
      if (connections_.empty() || connections_.back().fd < 0) return;
      send(connections_.back().fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    });
  }
  // Closes the last connection in order (the PC sees the end of the stream).
  void CloseLast() {
    Do([this] {
      if (connections_.empty() || connections_.back().fd < 0) return;
      close(connections_.back().fd);
      connections_.back().fd = -1;
    });
  }

 private:
  struct Connection {
    int fd = -1;
    std::string bytes;
    bool peer_closed = false;
  };

  void Do(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t ticket = ++requested_;
    commands_.push_back(std::move(fn));
    done_cv_.wait(lock, [&] { return completed_ >= ticket || quit_; });
  }

  void Reply(size_t i, uint32_t type, const google::protobuf::Message* msg) {
    const int fd = connections_[i].fd;
    std::string reply;
    if (type == mmp::DS_START_PROJECTION_REQUEST ||
        type == mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM) {
      if (answer_ == Answer::kSilent) return;
      mmp::StartProjectionResponse response;
      response.set_self_ip(address_);
      response.set_self_app_version(version_);
      switch (answer_) {
        case Answer::kAccept:
          response.set_code(mmp::OK);
          break;
        case Answer::kReject:
          response.set_code(mmp::PEER_REJECT_CALL);
          response.set_reject_reason(reject_reason_);
          break;
        case Answer::kBusy:
          response.set_code(mmp::PEER_BUSY);
          break;
        default:
          response.set_code(mmp::INVALID_STATE);
          break;
      }
      reply = EncodeFrame(mmp::DS_START_PROJECTION_RESPONSE, response);
    } else if (type == mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST && confirm_commands_ && msg) {
      const auto& request = static_cast<const mmp::NoStreamProjectionCommandRequest&>(*msg);
      mmp::NoStreamProjectionCommandResponse response;
      response.set_self_ip(address_);
      response.set_command_id(request.command_id());
      response.set_projection_command(request.projection_command());
      reply = EncodeFrame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, response);
    } else if (type == mmp::DS_HEART_BEAT && echo_heartbeats_) {
      mmp::ProjectionHeartBeat beat;
      beat.set_self_ip(address_);
      reply = EncodeFrame(mmp::DS_HEART_BEAT, beat);
    }
    if (!reply.empty()) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  void TakeFrames(size_t i) {
    std::string& bytes = connections_[i].bytes;
    while (bytes.size() >= 10) {
      uint32_t size = 0;
      memcpy(&size, bytes.data() + 6, 4);
      if (bytes.size() < 10 + size) return;
      std::string frame = bytes.substr(0, 10 + size);
      bytes.erase(0, 10 + size);
      MsgDecoder decoder(frame.data(), static_cast<int>(frame.size()));
      Received r;
      r.connection = i;
      memcpy(&r.type, frame.data() + 1, 4);
      if (decoder.result() == ME_OK) {
        r.message.reset(decoder.message()->New());
        r.message->CopyFrom(*decoder.message());
      }
      received_.push_back(r);
      Reply(i, r.type, r.message.get());
    }
  }

  void Loop() {
    char buffer[65536];
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<size_t> owners;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) break;
        for (auto& fn : commands_) {
          fn();
          ++completed_;
        }
        commands_.clear();
        done_cv_.notify_all();
        if (listener_ >= 0) {
          fds.push_back(pollfd{listener_, POLLIN, 0});
          owners.push_back(SIZE_MAX);
        }
        for (size_t i = 0; i < connections_.size(); ++i) {
          if (connections_[i].fd < 0 || connections_[i].peer_closed) continue;
          fds.push_back(pollfd{connections_[i].fd, POLLIN, 0});
          owners.push_back(i);
        }
      }
      poll(fds.data(), fds.size(), 2);
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents == 0) continue;
        if (owners[k] == SIZE_MAX) {
          int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd >= 0) {
            Connection c;
            c.fd = fd;
            connections_.push_back(c);
          }
          continue;
        }
        Connection& c = connections_[owners[k]];
        if (c.fd < 0) continue;
        ssize_t n = recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
          c.bytes.append(buffer, static_cast<size_t>(n));
          TakeFrames(owners[k]);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          c.peer_closed = true;
          close(c.fd);
          c.fd = -1;
        }
      }
    }
    done_cv_.notify_all();
  }

  const std::string address_;
  int listener_ = -1;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::vector<std::function<void()>> commands_;
  uint64_t requested_ = 0;
  uint64_t completed_ = 0;
  bool quit_ = false;
  std::vector<Connection> connections_;
  std::vector<Received> received_;
  Answer answer_ = Answer::kAccept;
  int reject_reason_ = 0;
  std::string version_ = "1.0.1.20150101";
  bool confirm_commands_ = true;
  bool echo_heartbeats_ = false;
  std::thread thread_;
};

}  // namespace session_test
