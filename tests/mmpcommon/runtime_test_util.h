// Shared pieces of the runtime tests: a loopback test server standing in for a box, a way to
// run code on a runtime Thread, and a few waiting helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mmpcommon/message_sink.h"
#include "mmpcommon/thread.h"

namespace runtime_test {

// Polls `pred` until it holds or `timeout_ms` passes.
inline bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs functions on a runtime Thread through its queue.
class FunctionPayload : public MessagePayload {
 public:
  explicit FunctionPayload(std::function<void()> fn) : fn(std::move(fn)) {}
  std::function<void()> fn;
};

class FunctionSink : public MessageSink {
 public:
  void OnMessage(QueuedMessage* msg) override {
    auto* payload = static_cast<FunctionPayload*>(msg->payload);
    payload->fn();
    delete payload;
  }
};

// Runs `fn` on `thread` and waits for it (Thread::Send); false when it did not run.
inline bool RunOn(Thread* thread, FunctionSink* sink, std::function<void()> fn) {
  return thread->Send(sink, 0, new FunctionPayload(std::move(fn)));
}

// A loopback TCP server on its own thread, standing in for a box: it accepts connections and
// records what each one received; on request it resets a connection (SO_LINGER 0), closes one in
// order, stops reading, sends bytes, or stops accepting (the port then refuses connections).
class TestServer {
 public:
  struct Connection {
    int fd = -1;
    std::string received;
    bool peer_closed = false;  // the client closed its side (EOF seen)
    bool closed = false;       // closed by the server
  };

  // `rcvbuf` > 0 shrinks the receive buffer of accepted connections.
  explicit TestServer(int rcvbuf = 0) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (rcvbuf > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    listen(listener_, 16);
    thread_ = std::thread([this] { Loop(); });
  }

  ~TestServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    thread_.join();
    for (Connection& c : connections_)
      if (c.fd >= 0) close(c.fd);
    if (listener_ >= 0) close(listener_);
  }

  int port() const { return port_; }

  size_t connection_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }
  std::string received(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < connections_.size() ? connections_[i].received : std::string();
  }
  bool peer_closed(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < connections_.size() && connections_[i].peer_closed;
  }
  bool WaitForConnections(size_t n, int timeout_ms = 5000) {
    return WaitUntil([&] { return connection_count() >= n; }, timeout_ms);
  }
  bool WaitForReceived(size_t i, size_t bytes, int timeout_ms = 5000) {
    return WaitUntil([&] { return received(i).size() >= bytes; }, timeout_ms);
  }

  void SetReading(bool reading) {
    Do([this, reading] { reading_ = reading; });
  }
  // Closes with SO_LINGER 0: the client sees a reset.
  void Reset(size_t i) {
    Do([this, i] {
      linger lg{1, 0};
      setsockopt(connections_[i].fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
      CloseConnection(i);
    });
  }
  void CloseOrderly(size_t i) {
    Do([this, i] { CloseConnection(i); });
  }
  void Send(size_t i, const std::string& bytes) {
    Do([this, i, bytes] { send(connections_[i].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
  }
  // From now on the port refuses connections: the listener is replaced by a bound socket that
  // does not listen.
  void Refuse() {
    Do([this] {
      close(listener_);
      listener_ = -1;
      refuser_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(refuser_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      sockaddr_in sin;
      memset(&sin, 0, sizeof(sin));
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sin.sin_port = htons(static_cast<uint16_t>(port_));
      bind(refuser_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    });
  }

 private:
  void CloseConnection(size_t i) {
    close(connections_[i].fd);
    connections_[i].fd = -1;
    connections_[i].closed = true;
  }

  // Runs `fn` on the server thread and waits for it.
  void Do(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t ticket = ++requested_;
    commands_.push_back(std::move(fn));
    done_cv_.wait(lock, [&] { return completed_ >= ticket; });
  }

  void Loop() {
    char buffer[65536];
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<size_t> owners;
      {
        std::unique_lock<std::mutex> lock(mutex_);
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
        if (reading_) {
          for (size_t i = 0; i < connections_.size(); ++i) {
            if (connections_[i].fd < 0 || connections_[i].peer_closed) continue;
            fds.push_back(pollfd{connections_[i].fd, POLLIN, 0});
            owners.push_back(i);
          }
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
          c.received.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          c.peer_closed = true;
        }
      }
    }
  }

  int listener_ = -1;
  int refuser_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::vector<std::function<void()>> commands_;
  uint64_t requested_ = 0;
  uint64_t completed_ = 0;
  bool quit_ = false;
  bool reading_ = true;
  std::vector<Connection> connections_;
  std::thread thread_;
};

// A port on loopback where nothing listens (bound, not listening): connects are refused.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace runtime_test
