// lumacast-bench-probe: the receiving end of the sender benchmark. Counts the pictures decoded,
// the bitrate, and - from the time stamp the animator draws (time_barcode.h) - the time from the
// screen to the first decoded picture that shows it (a picture showing the stamp of the one
// before it, such as a repeat of an unchanged screen, adds no latency sample). With the
// animator's log it also measures quality: for a sample of the decoded pictures it rebuilds the
// screen the picture was taken from (desktop_scene.h, drawn off the screen on $DISPLAY after the
// run) and takes the PSNR of the luma. Samples of the first two seconds (start-up) are left out.
//
//   lumacast-bench-probe --box ADDRESS --port P --pc-port Q --seconds N [quality options]
//       runs the stand-in box's receiver (RTP on P, feedback to the PC's port Q)
//   lumacast-bench-probe --relay LISTEN_PORT FORWARD_PORT --raw WIDTH HEIGHT --seconds N [...]
//       counts and forwards the RTP datagrams arriving on 127.0.0.1:LISTEN_PORT to FORWARD_PORT
//       (where a GStreamer receiver decodes them) and reads decoded I420 pictures from stdin
//   quality options: --scene-log FILE (the animator's log) --psnr-every K (every K-th newly
//       stamped picture, default 4; at most 48)
//
// Prints one JSON line at the end.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xutil.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/virtual_camera/desktop_scene.h"
#include "bench/virtual_camera/time_barcode.h"
#include "tools/box/box_receiver.h"

namespace {

constexpr size_t kMaxQualitySamples = 48;

struct Samples {
  std::mutex mutex;
  std::vector<int> latencies_ms;
  uint64_t pictures = 0;
  uint64_t unreadable = 0;
  uint64_t new_stamps = 0;
  uint32_t last_stamp = 0;
  uint32_t start_ms = time_barcode::NowMs();
  int psnr_every = 4;
  struct Picture {
    uint32_t stamp;
    int width, height;
    std::vector<uint8_t> y;
  };
  std::vector<Picture> quality;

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
    if (stamp == last_stamp) return;  // the screen had not changed
    last_stamp = stamp;
    latencies_ms.push_back(static_cast<int>(now - stamp));
    arrivals_ms.push_back(now - start_ms);
    if (new_stamps++ % psnr_every == 0 && quality.size() < kMaxQualitySamples) {
      Picture p{stamp, width, height, {}};
      p.y.resize(static_cast<size_t>(width) * height);
      for (int row = 0; row < height; ++row)
        std::memcpy(p.y.data() + static_cast<size_t>(row) * width, y + static_cast<size_t>(row) * stride,
                    static_cast<size_t>(width));
      quality.push_back(std::move(p));
    }
  }
  std::vector<uint32_t> arrivals_ms;
};

// Mean luma PSNR of the sampled pictures against the screens they were taken from, rebuilt from
// the animator's log; -1 when nothing could be compared.
double MeanPsnr(Samples* samples, const char* scene_log, int* compared) {
  *compared = 0;
  if (!scene_log || samples->quality.empty()) return -1;
  std::unordered_map<uint32_t, int> step_of;
  if (std::FILE* f = std::fopen(scene_log, "r")) {
    unsigned stamp = 0;
    int step = 0;
    while (std::fscanf(f, "%u %d", &stamp, &step) == 2) step_of[stamp] = step;
    std::fclose(f);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  double sum = 0;
  for (const Samples::Picture& p : samples->quality) {
    auto found = step_of.find(p.stamp);
    if (found == step_of.end()) continue;
    Pixmap canvas_map = XCreatePixmap(display, root, p.width, p.height, DefaultDepth(display, screen));
    desktop_scene::Canvas canvas = desktop_scene::MakeCanvas(display, canvas_map, p.width, p.height);
    XSetForeground(display, canvas.gc, canvas.grey);
    XFillRectangle(display, canvas_map, canvas.gc, 0, 0, p.width, p.height);
    desktop_scene::DrawScene(canvas, found->second);
    desktop_scene::DrawStamp(canvas, p.stamp);
    XImage* image = XGetImage(display, canvas_map, 0, 0, p.width, p.height, AllPlanes, ZPixmap);
    XFreeGC(display, canvas.gc);
    XFreePixmap(display, canvas_map);
    if (!image) continue;
    std::vector<uint8_t> y(p.y.size()), u(p.y.size() / 4 + p.width), v(u.size());
    libyuv::ARGBToI420(reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line, y.data(),
                       p.width, u.data(), (p.width + 1) / 2, v.data(), (p.width + 1) / 2, p.width,
                       p.height);
    XDestroyImage(image);
    double squared = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      const double d = static_cast<double>(y[i]) - p.y[i];
      squared += d * d;
    }
    const double mse = squared / static_cast<double>(y.size());
    sum += mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    ++*compared;
  }
  XCloseDisplay(display);
  return *compared ? sum / *compared : -1;
}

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

struct Options {
  double seconds = 0;
  const char* scene_log = nullptr;
  int psnr_every = 4;
};

void Print(Samples* samples, const Options& options, uint64_t bytes) {
  const double seconds = options.seconds;
  WriteSamples(samples);
  int compared = 0;
  const double psnr = MeanPsnr(samples, options.scene_log, &compared);
  std::lock_guard<std::mutex> hold(samples->mutex);
  std::vector<int> sorted = samples->latencies_ms;
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](double p) {
    return sorted.empty() ? -1 : sorted[static_cast<size_t>(p * (sorted.size() - 1))];
  };
  std::printf(
      "{\"pictures\":%llu,\"fps\":%.2f,\"kbps\":%.1f,\"latency_median_ms\":%d,"
      "\"latency_p95_ms\":%d,\"stamped\":%zu,\"unreadable\":%llu,\"psnr_db\":%.2f,"
      "\"psnr_pictures\":%d}\n",
      static_cast<unsigned long long>(samples->pictures), samples->pictures / seconds,
      bytes * 8 / seconds / 1000, percentile(0.5), percentile(0.95), sorted.size(),
      static_cast<unsigned long long>(samples->unreadable), psnr, compared);
}

int RunBox(const char* address, int port, int pc_port, const Options& options) {
  const double seconds = options.seconds;
  Samples samples;
  samples.psnr_every = options.psnr_every;
  PictureObserver observer(&samples);
  BoxConfig config;
  config.listen_address = address;
  config.rtp_port = static_cast<uint16_t>(port);
  config.pc_rtcp_port = static_cast<uint16_t>(pc_port);
  BoxReceiver box(config, &observer);
  if (box.Start() != 0) return 1;
  usleep(static_cast<useconds_t>(seconds * 1e6));
  box.Stop();
  Print(&samples, options, static_cast<uint64_t>(box.stats().rtp_bytes));
  return 0;
}

int RunRelay(int listen_port, int forward_port, int width, int height, const Options& options) {
  const double seconds = options.seconds;
  Samples samples;
  samples.psnr_every = options.psnr_every;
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
    // I420: the luma plane, then both chroma planes.
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height +
                               2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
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
  Print(&samples, options, bytes.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  Options options;
  const char* address = nullptr;
  int port = 0, pc_port = 0, listen = 0, forward = 0, width = 0, height = 0;
  bool ok = mode == "--box" || mode == "--relay";
  for (int i = 1; ok && i < argc;) {
    const std::string name = argv[i];
    auto value = [&](int k) { return i + k < argc ? argv[i + k] : nullptr; };
    if (name == "--box" && value(1)) {
      address = value(1);
      i += 2;
    } else if (name == "--relay" && value(2)) {
      listen = std::atoi(value(1));
      forward = std::atoi(value(2));
      i += 3;
    } else if (name == "--raw" && value(2)) {
      width = std::atoi(value(1));
      height = std::atoi(value(2));
      i += 3;
    } else if (name == "--port" && value(1)) {
      port = std::atoi(value(1));
      i += 2;
    } else if (name == "--pc-port" && value(1)) {
      pc_port = std::atoi(value(1));
      i += 2;
    } else if (name == "--seconds" && value(1)) {
      options.seconds = std::atof(value(1));
      i += 2;
    } else if (name == "--scene-log" && value(1)) {
      options.scene_log = value(1);
      i += 2;
    } else if (name == "--psnr-every" && value(1)) {
      options.psnr_every = std::max(1, std::atoi(value(1)));
      i += 2;
    } else {
      ok = false;
    }
  }
  if (ok && options.seconds > 0 && mode == "--box" && address && port > 0 && pc_port > 0)
    return RunBox(address, port, pc_port, options);
  if (ok && options.seconds > 0 && mode == "--relay" && listen > 0 && forward > 0 && width > 0 &&
      height > 0)
    return RunRelay(listen, forward, width, height, options);
  std::fprintf(stderr,
               "usage: lumacast-bench-probe --box ADDRESS --port P --pc-port Q --seconds N\n"
               "       lumacast-bench-probe --relay LISTEN FORWARD --raw W H --seconds N\n"
               "       quality: --scene-log FILE [--psnr-every K]\n");
  return 2;
}
