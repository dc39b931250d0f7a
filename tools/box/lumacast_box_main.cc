// lumacast-box: the stand-in TV box's media receiver, headless.
//
//   lumacast-box --listen ADDRESS [--port 11111] [--pc ADDRESS] [--pc-port 11120]
//                [--seconds N] [--png FILE] [--dump FILE] [--remb-cap BPS]
//
// Receives the stream on ADDRESS (RTP on the port, RTCP on the port + 1), prints one JSON line of
// statistics per second, and on exit (SIGINT, SIGTERM or after N seconds) writes the last
// decoded picture as PNG and, with --dump, every decoded access unit as one Annex-B stream.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/box/box_receiver.h"
#include "tools/box/png_writer.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) {
  g_stop = true;
}

// Writes every access unit handed to the decoder (receive thread).
class DumpWriter : public BoxObserver {
 public:
  explicit DumpWriter(FILE* file) : file_(file) {}
  void OnFrame(const AssembledFrame& frame) override {
    if (file_ != nullptr) fwrite(frame.annexb.data(), 1, frame.annexb.size(), file_);
  }

 private:
  FILE* file_;
};

struct Options {
  std::string listen;
  std::string pc;
  long port = 11111;
  long pc_port = 11120;
  double seconds = 0;
  std::string png;
  std::string dump;
  long remb_cap = 0;
};

void Usage() {
  fprintf(stderr,
          "usage: lumacast-box --listen ADDRESS [--port N] [--pc ADDRESS] [--pc-port N]\n"
          "                    [--seconds N] [--png FILE] [--dump FILE] [--remb-cap BPS]\n");
}

bool ParseNumber(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    long number = 0;
    if (name == "--listen") {
      options->listen = value;
    } else if (name == "--pc") {
      options->pc = value;
    } else if (name == "--port" && ParseNumber(value, 0, 65534, &number)) {
      options->port = number;
    } else if (name == "--pc-port" && ParseNumber(value, 1, 65535, &number)) {
      options->pc_port = number;
    } else if (name == "--seconds" && ParseNumber(value, 1, 86400, &number)) {
      options->seconds = static_cast<double>(number);
    } else if (name == "--png") {
      options->png = value;
    } else if (name == "--dump") {
      options->dump = value;
    } else if (name == "--remb-cap" && ParseNumber(value, 0, 1000000000, &number)) {
      options->remb_cap = number;
    } else {
      return false;
    }
  }
  return !options->listen.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage();
    return 2;
  }
  FILE* dump = nullptr;
  if (!options.dump.empty()) {
    dump = fopen(options.dump.c_str(), "wb");
    if (dump == nullptr) {
      fprintf(stderr, "lumacast-box: cannot write %s: %s\n", options.dump.c_str(), strerror(errno));
      return 1;
    }
  }
  BoxConfig config;
  config.listen_address = options.listen;
  config.rtp_port = static_cast<uint16_t>(options.port);
  config.pc_address = options.pc;
  config.pc_rtcp_port = static_cast<uint16_t>(options.pc_port);
  config.stream.remb_cap_bps = static_cast<uint32_t>(options.remb_cap);
  DumpWriter writer(dump);
  BoxReceiver box(config, &writer);
  if (box.Start() != 0) {
    fprintf(stderr, "lumacast-box: cannot listen on %s:%ld\n", options.listen.c_str(),
            options.port);
    if (dump != nullptr) fclose(dump);
    return 1;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  Clock::time_point last_line = start;
  BoxStats before;
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Clock::time_point now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - start).count();
    double interval = std::chrono::duration<double>(now - last_line).count();
    bool done = options.seconds > 0 && elapsed >= options.seconds;
    if (interval >= 1.0 || done) {
      BoxStats stats = box.stats();
      printf("%s\n", StatsJsonLine(elapsed, stats, before, interval).c_str());
      fflush(stdout);
      before = stats;
      last_line = now;
    }
    if (done) break;
  }
  box.Stop();
  int status = 0;
  if (dump != nullptr && fclose(dump) != 0) {
    fprintf(stderr, "lumacast-box: cannot write %s\n", options.dump.c_str());
    status = 1;
  }
  if (!options.png.empty()) {
    DecodedPicture picture;
    if (!box.last_picture(&picture)) {
      fprintf(stderr, "lumacast-box: no picture was decoded, %s not written\n",
              options.png.c_str());
      status = 1;
    } else if (WritePicturePng(picture, options.png) != 0) {
      fprintf(stderr, "lumacast-box: cannot write %s\n", options.png.c_str());
      status = 1;
    }
  }
  return status;
}
