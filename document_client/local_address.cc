/*
 * Finds the local IPv4 address the system would send from toward a remote one: connecting a UDP
 * socket only fixes its peer and has the kernel pick a route and source address, which getsockname
 * reads back, so no packet is sent.
 */
#include "document_client/local_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Any port does; this is the boxes' control port.
constexpr int kProbePort = 11222;

}  // namespace

std::string LocalAddressToward(const std::string& remote) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kProbePort);
  if (inet_pton(AF_INET, remote.c_str(), &to.sin_addr) != 1) return std::string();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  const bool found = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  close(fd);
  char text[INET_ADDRSTRLEN] = {};
  if (!found || inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) == nullptr) {
    return std::string();
  }
  return text;
}
