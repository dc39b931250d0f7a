// A view request sent from a chosen local address, for tests of who may fetch the local views.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace slides_test {

// The status code of `GET /viewDoc?viewToken=<token>` on 127.0.0.1:`port`, sent from the local
// address `from`; 0 when nothing answers within 10 s.
inline int FetchStatus(const std::string& from, int port, const std::string& token) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string answer;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0) {
    const std::string request = "GET /viewDoc?viewToken=" + token +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[256];
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got > 0) answer.assign(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  // "HTTP/1.1 403 Forbidden"
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

}  // namespace slides_test
