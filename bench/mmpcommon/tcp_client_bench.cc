// TcpClient throughput over loopback: 1 KB control frames sent from another thread (as the
// interface thread does) to a box stand-in that only reads. A frame refused with -2 (an earlier
// tail still waits) is offered again until taken; the clock stops when the box has every byte.
// Each SendData writes its log line to a log file, as in the program.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "mmpcommon/os_tcp_client.h"
#include "mmpcommon/sdk_log.h"
#include "mmpcommon/thread.h"
#include "tests/mmpcommon/runtime_test_util.h"

namespace {

using runtime_test::FunctionSink;
using runtime_test::RunOn;
using runtime_test::WaitUntil;

// Accepts one connection and counts what it reads.
class DrainBox {
 public:
  DrainBox() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this] {
      int fd = accept(listener_, nullptr, nullptr);
      std::vector<char> buffer(1 << 16);
      for (;;) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        received.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
      }
      close(fd);
    });
  }
  ~DrainBox() {
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::atomic<uint64_t> received{0};

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void BM_TcpClient1KFrames(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::string frame(1024, 'f');
  frame[0] = '\x0D';
  frame[5] = '\x15';
  uint32_t body = 1024 - 10;
  memcpy(&frame[6], &body, 4);

  // Every SendData writes a log line, as in the program: to a file, not the terminal.
  std::string log_path = "/tmp/lumacast_tcp_bench_" + std::to_string(getpid()) + ".log";
  OpenSdkLog(log_path.c_str(), 1ull << 30, false);
  DrainBox box;
  Thread network;
  network.SetPromptDispatch(true);
  network.Start();
  FunctionSink fn;
  std::unique_ptr<TcpClient> client;
  RunOn(&network, &fn, [&] {
    client = std::make_unique<TcpClient>();
    client->Connect(SocketAddress("127.0.0.1", box.port()));
  });
  WaitUntil([&] { return client->connected(); });

  uint64_t sent = 0;
  int64_t refused = 0;
  for (auto _ : state) {
    for (int i = 0; i < frames; ++i) {
      int r;
      while ((r = client->SendData(frame.data(), 1024)) == -2) {
        ++refused;
        std::this_thread::yield();
      }
      if (r != 1024) state.SkipWithError("send failed");
      sent += 1024;
    }
    while (box.received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  state.SetBytesProcessed(static_cast<int64_t>(sent));
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(sent / 1024), benchmark::Counter::kIsRate);
  state.counters["refused_per_frame"] = static_cast<double>(refused) / (sent / 1024.0);
  RunOn(&network, &fn, [&] {
    client->Close(0);
    client.reset();
  });
  network.Stop();
  CloseSdkLog();
  unlink(log_path.c_str());
}
BENCHMARK(BM_TcpClient1KFrames)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
