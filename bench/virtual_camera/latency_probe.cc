// lumacast-bench-probe: the receiving end of the sender benchmark. Counts the pictures decoded,
// the bitrate, and - from the time stamp the animator draws (time_barcode.h) - the time from the
// screen to the decoded picture. Samples of the first two seconds (start-up) are left out.
//
//   lumacast-bench-probe --box ADDRESS --port P --pc-port Q --seconds N
//       runs the stand-in box's receiver (RTP on P, feedback to the PC's port Q)
//   lumacast-bench-probe --relay LISTEN_PORT FORWARD_PORT --raw WIDTH HEIGHT --seconds N
//       counts and forwards the RTP datagrams arriving on 127.0.0.1:LISTEN_PORT to FORWARD_PORT
//       (where a GStreamer receiver decodes them) and reads decoded GRAY8 pictures from stdin
//
// Prints one JSON line at the end.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/virtual_camera/time_barcode.h"
#include "tools/box/box_receiver.h"

namespace {

struct Samples {
  std::mutex mutex;
  std::vector<int> latencies_ms;
  uint64_t pictures = 0;
  uint64_t unreadable = 0;
  uint32_t start_ms = time_barcode::NowMs();

  void OnLuma(const uint8_t* y, int stride, int width, int height) {
    uint32_t now = time_barcode::NowMs();
    std::lock_guard<std::mutex> hold(mutex);
    ++pictures;
    if (now - start_ms < 2000) return;
    uint32_t stamp = 0;
    if (!time_barcode::Read(y, stride, width, height, &stamp)) {
      ++unreadable;
      return;
    }
    latencies_ms.push_back(static_cast<int>(now - stamp));
    arrivals_ms.push_back(now - start_ms);
  }
  std::vector<uint32_t> arrivals_ms;
};

// With PROBE_SAMPLES set, writes "ms_since_start latency_ms" per stamped picture to that file
// (to see when the slow pictures come).
void WriteSamples(Samples* samples) {
  const char* path = std::getenv("PROBE_SAMPLES");
  if (!path || !*path) return;
  std::FILE* f = std::fopen(path, "w");
  if (!f) return;
  std::lock_guard<std::mutex> hold(samples->mutex);
  for (size_t i = 0; i < samples->latencies_ms.size(); ++i)
    std::fprintf(f, "%u %d\n", samples->arrivals_ms[i], samples->latencies_ms[i]);
  std::fclose(f);
}

struct PictureObserver : BoxObserver {
  explicit PictureObserver(Samples* samples) : samples(samples) {}
  void OnPicture(const DecodedPicture& picture) override {
    samples->OnLuma(picture.y(), picture.width, picture.width, picture.height);
  }
  Samples* samples;
};

void Print(Samples* samples, double seconds, uint64_t bytes) {
  WriteSamples(samples);
  std::lock_guard<std::mutex> hold(samples->mutex);
  std::vector<int> sorted = samples->latencies_ms;
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](double p) {
    return sorted.empty() ? -1 : sorted[static_cast<size_t>(p * (sorted.size() - 1))];
  };
  std::printf(
      "{\"pictures\":%llu,\"fps\":%.2f,\"kbps\":%.1f,\"latency_median_ms\":%d,"
      "\"latency_p95_ms\":%d,\"stamped\":%zu,\"unreadable\":%llu}\n",
      static_cast<unsigned long long>(samples->pictures), samples->pictures / seconds,
      bytes * 8 / seconds / 1000, percentile(0.5), percentile(0.95), sorted.size(),
      static_cast<unsigned long long>(samples->unreadable));
}

int RunBox(const char* address, int port, int pc_port, double seconds) {
  Samples samples;
  PictureObserver observer(&samples);
  BoxConfig config;
  config.listen_address = address;
  config.rtp_port = static_cast<uint16_t>(port);
  config.pc_rtcp_port = static_cast<uint16_t>(pc_port);
  BoxReceiver box(config, &observer);
  if (box.Start() != 0) return 1;
  usleep(static_cast<useconds_t>(seconds * 1e6));
  box.Stop();
  Print(&samples, seconds, static_cast<uint64_t>(box.stats().rtp_bytes));
  return 0;
}

int RunRelay(int listen_port, int forward_port, int width, int height, double seconds) {
  Samples samples;
  int in = socket(AF_INET, SOCK_DGRAM, 0), out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{}, forward{};
  local.sin_family = forward.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(listen_port));
  forward.sin_port = htons(static_cast<uint16_t>(forward_port));
  inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  forward.sin_addr = local.sin_addr;
  int size = 8 << 20;
  setsockopt(in, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  if (bind(in, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return 1;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytes{0};
  std::thread relay([&] {
    std::vector<uint8_t> buffer(65536);
    while (!stop) {
      pollfd p{in, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(in, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      bytes += static_cast<uint64_t>(n);
      sendto(out, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&forward),
             sizeof(forward));
    }
  });
  std::thread reader([&] {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height);
    size_t used = 0;
    while (!stop) {
      pollfd p{0, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(0, frame.data() + used, frame.size() - used);
      if (n <= 0) break;
      used += static_cast<size_t>(n);
      if (used == frame.size()) {
        samples.OnLuma(frame.data(), width, width, height);
        used = 0;
      }
    }
  });
  usleep(static_cast<useconds_t>(seconds * 1e6));
  stop = true;
  relay.join();
  reader.join();
  Print(&samples, seconds, bytes.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--box" && argc == 9) {
    return RunBox(argv[2], std::atoi(argv[4]), std::atoi(argv[6]), std::atof(argv[8]));
  }
  if (mode == "--relay" && argc == 9) {
    return RunRelay(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[5]), std::atoi(argv[6]),
                    std::atof(argv[8]));
  }
  std::fprintf(stderr,
               "usage: lumacast-bench-probe --box ADDRESS --port P --pc-port Q --seconds N\n"
               "       lumacast-bench-probe --relay LISTEN FORWARD --raw W H --seconds N\n");
  return 2;
}
