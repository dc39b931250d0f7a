// The box's sockets: the receive buffer it asks for, with and without the right to force it past
// the system's cap (net.core.rmem_max, 212 992 bytes on a stock system).
#include "tools/box/box_receiver.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mmpcommon/sdk_log.h"

namespace {

long RmemMax() {
  long value = 0;
  FILE* file = fopen("/proc/sys/net/core/rmem_max", "r");
  if (file == nullptr) return 0;
  if (fscanf(file, "%ld", &value) != 1) value = 0;
  fclose(file);
  return value;
}

// Capabilities belong to each thread: these act on the calling thread only.
bool ThreadHasNetAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[0].effective & (1u << CAP_NET_ADMIN)) != 0;
}

bool DropNetAdminOnThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_NET_ADMIN);
  return syscall(SYS_capset, &header, data) == 0 && !ThreadHasNetAdmin();
}

// What an ordinary request of `bytes` obtains on this machine.
int PlainReceiveBuffer(int bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  int value = 0;
  socklen_t length = sizeof(value);
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length);
  close(fd);
  return value;
}

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void KeepLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.push_back(line);
}

TEST(BoxReceiverTest, ReceiveBufferIsForcedWherePermittedElseCappedAndLogged) {
  // More than the system's cap grants (twice the cap: the kernel doubles what it grants for
  // its own bookkeeping), so only forcing can grant it.
  long cap = std::max<long>(RmemMax(), 1 << 20);
  int request = static_cast<int>(std::min<long>(INT_MAX / 4, 2 * cap + (1 << 20)));
  struct Case {
    const char* name;
    bool drop_net_admin;
  };
  const Case cases[] = {{"with the process's own rights", false}, {"without CAP_NET_ADMIN", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int obtained = -1;
    int plain = -1;
    bool may_force = false;
    {
      std::lock_guard<std::mutex> lock(g_lines_mutex);
      g_lines.clear();
    }
    SetSdkLogHandlerHookForTest(KeepLine);
    // On a thread of its own, whose rights may be cut without touching the rest of the process.
    std::thread([&] {
      if (c.drop_net_admin && !DropNetAdminOnThisThread()) return;
      may_force = ThreadHasNetAdmin();
      plain = PlainReceiveBuffer(request);
      BoxConfig config;
      config.listen_address = "127.0.0.5";
      config.rtp_port = 0;
      config.receive_buffer_bytes = request;
      BoxReceiver box(config, nullptr);
      if (box.Start() != 0) return;
      obtained = box.receive_buffer();
      box.Stop();
    }).join();
    SetSdkLogHandlerHookForTest(nullptr);
    ASSERT_GT(obtained, 0);
    if (c.drop_net_admin) EXPECT_FALSE(may_force);
    if (may_force) {
      EXPECT_GE(obtained, request);  // the whole request, past the system's cap
    } else {
      EXPECT_EQ(obtained, plain);  // as much as the cap allows
    }
    std::string expected = "receive buffer " + std::to_string(obtained) + " bytes";
    bool logged = false;
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    for (const std::string& line : g_lines) logged |= line.find(expected) != std::string::npos;
    EXPECT_TRUE(logged) << expected;
  }
}

}  // namespace
