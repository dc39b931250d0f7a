/*
 * Runs a loopback HTTP server for tests. Start binds a non-blocking listener on a kernel-chosen
 * port, opens a wake pipe and runs Run on its own thread. Run polls the pipe, the listener and
 * each open connection; Serve accumulates bytes until the request head is complete and answers
 * exactly once. Each target is recorded under lock_ and changed_ is notified, so WaitRequests on
 * the test's thread can wake. Stop clears running_, writes to the pipe so poll returns at once,
 * joins the thread and closes every descriptor.
 */
#include "tests/tools/box/view_page_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// A request head larger than this is answered 431 and closed.
constexpr size_t kMaxHead = 16384;

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return rather than SIGPIPE. The loop stops at the first send that returns zero or less.
void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Content-Length is always sent, 0 for empty bodies. Content-Type is left out when `type` is
// empty, as for 204, 400 and 431.
std::string Response(const char* status, const std::string& type, const std::string& body) {
  std::string head =
      std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nCache-Control: no-store\r\n";
  if (!type.empty()) head += "Content-Type: " + type + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

ViewPageServer::~ViewPageServer() {
  Stop();
}

void ViewPageServer::AddPage(const std::string& path, const std::string& html) {
  std::lock_guard<std::mutex> guard(lock_);
  pages_[path] = html;
}

bool ViewPageServer::Start(const std::string& address) {
  // Zero-initialized, so sin_port is 0 and the kernel picks a free port, which getsockname reads
  // back below.
  sockaddr_in bind_to{};
  bind_to.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &bind_to.sin_addr) != 1) return false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  // On any failure Stop closes whatever was opened. No thread exists yet, so Stop skips the join.
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&bind_to), sizeof(bind_to)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    Stop();
    return false;
  }
  address_ = address;
  port_ = ntohs(bound.sin_port);
  // Set before the thread starts so that Run's loop does not exit at once.
  running_ = true;
  thread_ = std::thread(&ViewPageServer::Run, this);
  return true;
}

void ViewPageServer::Stop() {
  // joinable only after a successful Start. Descriptors are reset to -1 afterwards, so a second
  // Stop or the destructor closes nothing twice.
  if (thread_.joinable()) {
    running_ = false;
    // The byte on the pipe wakes poll at once, instead of after its 200 ms timeout.
    char byte = 0;
    (void)!write(wake_fds_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string ViewPageServer::Url(const std::string& target) const {
  return "http://" + address_ + ":" + std::to_string(port_) + target;
}

void ViewPageServer::Run() {
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  while (running_) {
    fds.clear();
    // Index 0 is the wake pipe, index 1 the listener, and connection i is at index i + 2.
    fds.push_back({wake_fds_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    // On a poll error (for example EINTR) the loop retries. The 200 ms timeout also makes running_
    // rechecked regularly.
    if (poll(fds.data(), fds.size(), 200) < 0) continue;
    // Browsers open connections ahead of need and may leave them idle: each is read as its
    // bytes come, never waited on.
    for (size_t i = connections.size(); i-- > 0;) {
      // Any revents counts, including hangup or error; the recv in Serve then returns 0 or less
      // and the connection closes.
      if (fds[i + 2].revents == 0) continue;
      if (Serve(&connections[i])) {
        close(connections[i].fd);
        connections.erase(connections.begin() + static_cast<long>(i));
      }
    }
    if (fds[1].revents & POLLIN) {
      int fd;
      // Drains every pending connection until the non-blocking accept4 fails. New connections are
      // polled from the next round on.
      while ((fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        connections.push_back({fd, ""});
      }
    }
  }
  for (const Connection& c : connections) close(c.fd);
}

bool ViewPageServer::Serve(Connection* connection) {
  char buffer[4096];
  ssize_t n = recv(connection->fd, buffer, sizeof(buffer), 0);
  // A closed peer or a failed read ends the connection.
  if (n <= 0) return true;
  connection->request.append(buffer, static_cast<size_t>(n));
  size_t end = connection->request.find("\r\n\r\n");
  if (end == std::string::npos) {
    // For example, 16385 bytes without a blank line get a 431 answer.
    if (connection->request.size() <= kMaxHead) return false;
    SendAll(connection->fd, Response("431 Request Header Fields Too Large", "", ""));
    return true;
  }
  // "GET /path?query HTTP/1.1"
  const std::string& request = connection->request;
  size_t target_start = request.find(' ');
  size_t target_end =
      target_start == std::string::npos ? target_start : request.find(' ', target_start + 1);
  // The method must be exactly "GET", with a second space ending the target. "POST / HTTP/1.1" or
  // a head without that second space gets a 400 answer.
  if (target_end == std::string::npos || request.compare(0, target_start, "GET") != 0) {
    SendAll(connection->fd, Response("400 Bad Request", "", ""));
    return true;
  }
  const std::string target = request.substr(target_start + 1, target_end - target_start - 1);
  bool found;
  std::string html;
  {
    std::lock_guard<std::mutex> guard(lock_);
    targets_.push_back(target);
    // The target is recorded with its query, but the lookup drops it: "/view?p=2" finds "/view".
    auto page = pages_.find(target.substr(0, target.find('?')));
    found = page != pages_.end();
    if (found) html = page->second;
  }
  // Notified after the lock is released; WaitRequests recounts on every wake.
  changed_.notify_all();
  if (!found) {
    SendAll(connection->fd, Response("404 Not Found", "text/plain", "not found\n"));
  } else if (html.empty()) {
    SendAll(connection->fd, Response("204 No Content", "", ""));
  } else {
    SendAll(connection->fd, Response("200 OK", "text/html; charset=utf-8", html));
  }
  return true;
}

int ViewPageServer::Requests(const std::string& prefix) const {
  std::lock_guard<std::mutex> guard(lock_);
  int count = 0;
  // An empty prefix counts every request.
  for (const std::string& target : targets_) count += target.compare(0, prefix.size(), prefix) == 0;
  return count;
}

bool ViewPageServer::WaitRequests(const std::string& prefix, int count, int timeout_ms) {
  // The deadline is fixed once, so a spurious wakeup does not lengthen the wait. A count of 0 or
  // less returns true at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    int seen = 0;
    for (const std::string& target : targets_)
      seen += target.compare(0, prefix.size(), prefix) == 0;
    if (seen >= count) return true;
    if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) return false;
  }
}

std::vector<std::string> ViewPageServer::targets() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy taken under the lock, so the server thread may keep appending.
  return targets_;
}
