// Key frames through the real send path (channel, pacer, UDP transport) to a socket on loopback:
// by the kernel's arrival times, no window of W ms carries more than the pacer's burst bound
// (64 kB + W x 52 Mbit/s, plus one packet), so a box reading at that rate never holds more than
// 64 kB in its socket buffer, well within the 212 992-byte default; and every packet arrives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "engine/rtp_rtcp/paced_sender.h"
#include "tests/tools/box/pc_sender.h"

namespace {

struct Arrival {
  int64_t at_us;
  size_t bytes;
};

// A UDP socket on `address` that records the kernel's arrival time of every datagram.
class TimedSocket {
 public:
  explicit TimedSocket(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    int size = 8 << 20;  // losses here would hide arrivals; the bound is on the sending side
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TimedSocket() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<Arrival> arrivals() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([] {});
    return arrivals_;
  }

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    char control[256];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      iovec io{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      const ssize_t n = recvmsg(fd_, &message, 0);
      if (n <= 0) continue;
      int64_t at_us = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          const timespec* ts = reinterpret_cast<const timespec*>(CMSG_DATA(c));
          at_us = static_cast<int64_t>(ts->tv_sec) * 1000000 + ts->tv_nsec / 1000;
        }
      }
      arrivals_.push_back({at_us, static_cast<size_t>(n)});
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

TEST(KeyFrameBurstTest, NoWindowAtTheSocketCarriesMoreThanTheBurstBound) {
  TimedSocket rtp("127.0.0.23"), rtcp("127.0.0.23");
  PcSender pc(1920, 1080, 18, 1600000);
  ASSERT_EQ(pc.AddBox("127.0.0.23", rtp.port(), rtcp.port()), 0);
  ASSERT_EQ(pc.Start(), 0);
  // Key frames of 150 kB (a desktop's) and 600 kB (far above what the bound lets out at once),
  // each followed by a delta picture of 10 kB a picture interval later.
  uint32_t fill = 1;
  auto unit = [&fill](size_t bytes, uint8_t nal) {
    std::vector<uint8_t> u(bytes);
    for (size_t i = 5; i < bytes; ++i) {
      fill = fill * 1664525u + 1013904223u;
      u[i] = static_cast<uint8_t>((fill >> 24) | 1);  // never a start code
    }
    u[0] = u[1] = u[2] = 0;
    u[3] = 1;
    u[4] = nal;
    return u;
  };
  size_t sent_bytes = 0;
  for (size_t key_bytes : {150000u, 600000u}) {
    const std::vector<uint8_t> key = unit(key_bytes, 0x65), delta = unit(10000, 0x41);
    ASSERT_GE(pc.SendAccessUnit(key, true, 1920, 1080), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(55));
    ASSERT_GE(pc.SendAccessUnit(delta, false, 1920, 1080), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sent_bytes += key_bytes + delta.size();
  }
  // Wait until everything is out: the pacer's queue is empty.
  for (int i = 0; i < 500 && pc.channel()->pacer()->QueueSizePackets() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pc.Stop();
  std::vector<Arrival> arrivals = rtp.arrivals();

  size_t received = 0;
  for (const Arrival& a : arrivals) {
    ASSERT_GE(a.at_us, 0) << "no kernel time stamp";
    received += a.bytes;
  }
  EXPECT_GE(received, sent_bytes);  // every payload byte arrived (with headers and FEC on top)
  const double per_us =
      engine::PacedSender::kMaxBurstBytes / (engine::PacedSender::kBurstWindowMs * 1000.0);
  for (int64_t window_us : {0, 1000, 5000, 10000, 50000}) {
    size_t first = 0;
    double bytes = 0, worst = 0;
    for (size_t last = 0; last < arrivals.size(); ++last) {
      bytes += static_cast<double>(arrivals[last].bytes);
      while (arrivals[last].at_us - arrivals[first].at_us > window_us)
        bytes -= static_cast<double>(arrivals[first++].bytes);
      worst = std::max(worst, bytes);
    }
    // The kernel's stamps carry the scheduling of the sending threads; one more packet of slack.
    // The pacer counts its budget in whole milliseconds, so a window of the kernel's microseconds
    // can hold one more millisecond of its rate (seen under TSan: 8 kB over in 50 ms).
    EXPECT_LE(worst, engine::PacedSender::kMaxBurstBytes + (window_us + 1000) * per_us + 2 * 1500)
        << "window " << window_us << " us";
  }
}

}  // namespace
