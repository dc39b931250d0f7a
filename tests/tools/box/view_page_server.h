// ViewPageServer: a small HTTP server on a loopback address for the box's document tests. It
// answers GET with the page added for the path (the query is not part of the path), 204 for
// any path added as a beacon, 404 otherwise, and records every request target, so a test can
// wait for what a page in the box asked for. One request per connection.
//
// Threads: the test's thread; requests are served on the server's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ViewPageServer {
 public:
  ViewPageServer() = default;
  ~ViewPageServer();
  ViewPageServer(const ViewPageServer&) = delete;
  ViewPageServer& operator=(const ViewPageServer&) = delete;

  // `path` such as "/view"; an empty `html` makes it a beacon (204, no body).
  void AddPage(const std::string& path, const std::string& html);
  // Listens on `address` with a free port.
  bool Start(const std::string& address);
  void Stop();

  // "http://address:port" + `target`.
  std::string Url(const std::string& target) const;
  // Waits up to `timeout_ms` until `count` requests whose target starts with `prefix` came.
  bool WaitRequests(const std::string& prefix, int count, int timeout_ms);
  int Requests(const std::string& prefix) const;
  std::vector<std::string> targets() const;

 private:
  struct Connection {
    int fd;
    std::string request;
  };

  void Run();
  // Answers once the request head is complete; true when the connection is done.
  bool Serve(Connection* connection);

  std::string address_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex lock_;  // guards the three below
  std::condition_variable changed_;
  std::vector<std::string> targets_;
  std::map<std::string, std::string> pages_;
};
