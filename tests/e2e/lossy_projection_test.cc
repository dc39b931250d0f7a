// The real sender (`lumacast-cli stream` on a moving Xvfb desktop) projecting to the stand-in
// box through a relay that drops 5, 10 and then 20 % of the datagrams both ways, holds each for up
// to 20 ms (letting 2 % of them overtake others), and then heals: no more loss or overtaking. Each
// phase prints what share of the pictures sent the box showed, the longest time without a new
// picture, and the encoder's frame rate; the test checks that the stream goes on through every
// phase and that a light loss is repaired.

// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtp_rtcp/byte_io.h"
#include "tests/platform/xvfb_server.h"
#include "tests/tools/box/lossy_relay.h"
#include "tools/box/box_receiver.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             SteadyClock::now().time_since_epoch())
      .count();
}

// The sender program, its standard output in a file.
class Sender {
 public:
  Sender(const std::vector<std::string>& args, const std::string& out, const std::string& display)
      : out_(out) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      int err = open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      setenv("DISPLAY", display.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Sender() { Stop(); }
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Output() const {
    std::string text;
    if (FILE* f = fopen(out_.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }
  // The encoder's frame rate of every figures line so far, with the line's arrival order.
  std::vector<int> EncoderFrameRates() const {
    std::vector<int> rates;
    const std::string text = Output();
    size_t at = 0;
    while ((at = text.find("\"encoder_fps\":", at)) != std::string::npos) {
      at += 14;
      rates.push_back(std::atoi(text.c_str() + at));
    }
    return rates;
  }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

// Records when each picture was shown.
class ShownPictures : public BoxObserver {
 public:
  void OnPicture(const DecodedPicture& picture) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.emplace_back(NowMs(), picture.rtp_timestamp);
  }
  std::vector<std::pair<int64_t, uint32_t>> shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int64_t, uint32_t>> shown_;
};

// The pictures the sender put on the wire: RTP timestamp and when its first packet left.
class SentPictures {
 public:
  void OnPacket(const uint8_t* data, size_t length) {
    if (length < 12) return;
    std::lock_guard<std::mutex> lock(mutex_);
    first_seen_.emplace(engine::ReadU32(data + 4), NowMs());
  }
  std::map<uint32_t, int64_t> pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, int64_t> first_seen_;
};

// Draws a moving band on the desktop every 30 ms, so every picture differs.
class Animator {
 public:
  explicit Animator(const char* display) : display_(XOpenDisplay(display)) {
    if (display_ != nullptr) thread_ = std::thread([this] { Run(); });
  }
  ~Animator() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  void Run() {
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    for (int frame = 0; running_; ++frame) {
      XSetForeground(display_, gc, 0x204060 + (frame * 0x010307 & 0xFFFFFF));
      XFillRectangle(display_, root, gc, (frame * 23) % 1200, 0, 160, 720);
      XSetForeground(display_, gc, 0xF0E0C0 - (frame * 0x030201 & 0x3F3F3F));
      XFillRectangle(display_, root, gc, 0, (frame * 11) % 640, 1280, 40);
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    XFreeGC(display_, gc);
  }
  Display* display_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

struct Phase {
  const char* name;
  double loss;
  double reorder;  // share of datagrams that may overtake others
  int seconds;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  size_t rates_before = 0;  // figures lines printed before the phase began
  size_t rates_after = 0;
};

struct PhaseFigures {
  int sent = 0;
  int shown = 0;
  int64_t longest_gap_ms = 0;
  int lowest_encoder_fps = 0;
};

PhaseFigures Measure(const Phase& phase, const std::map<uint32_t, int64_t>& sent,
                     const std::vector<std::pair<int64_t, uint32_t>>& shown,
                     const std::vector<int>& rates) {
  PhaseFigures f;
  std::set<uint32_t> shown_stamps;
  for (const auto& s : shown) shown_stamps.insert(s.second);
  // Pictures sent in the phase, but for its last second (still on their way).
  for (const auto& p : sent) {
    if (p.second < phase.start_ms || p.second >= phase.end_ms - 1000) continue;
    ++f.sent;
    f.shown += shown_stamps.count(p.first) != 0;
  }
  int64_t previous = phase.start_ms + 1000;  // the first second settles the new loss
  for (const auto& s : shown) {
    if (s.first < previous || s.first >= phase.end_ms) continue;
    f.longest_gap_ms = std::max(f.longest_gap_ms, s.first - previous);
    previous = s.first;
  }
  f.longest_gap_ms = std::max(f.longest_gap_ms, phase.end_ms - previous);
  f.lowest_encoder_fps = 1000;
  for (size_t i = phase.rates_before; i < phase.rates_after && i < rates.size(); ++i) {
    f.lowest_encoder_fps = std::min(f.lowest_encoder_fps, rates[i]);
  }
  return f;
}

TEST(LossyProjectionTest, StreamGoesOnThroughLossAndRecoversAfterIt) {
  XvfbServer server(1280, 720);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Animator animator(server.name());
  ASSERT_TRUE(animator.ok());
  char dir[] = "/tmp/lumacast_lossy_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("LUMACAST_LOG_DIR", dir, 1);

  // The sender sends RTP to port P and RTCP to P + 1 of the relay, and reads feedback on P + 9.
  const uint16_t port = 25311;
  const std::string relay_ip = "127.0.0.9";
  LossyRelay relay(20261213);
  const int feedback = relay.AddLeg(relay_ip, 0, "127.0.0.1", port + 9, 0);
  ASSERT_GE(feedback, 0);
  ShownPictures shown;
  BoxConfig config;
  config.listen_address = "127.0.0.10";
  config.rtp_port = 0;
  config.pc_address = relay_ip;
  config.pc_rtcp_port = relay.port(feedback);
  BoxReceiver box(config, &shown);
  ASSERT_EQ(box.Start(), 0);
  const int media = relay.AddLeg(relay_ip, port, "127.0.0.10", box.rtp_port(), 0);
  const int reports = relay.AddLeg(relay_ip, port + 1, "127.0.0.10", box.rtcp_port(), 0);
  ASSERT_GE(media, 0);
  ASSERT_GE(reports, 0);
  SentPictures sent;
  relay.set_tap([&sent, media](int leg, const uint8_t* data, size_t length, bool) {
    if (leg == media) sent.OnPacket(data, length);
  });
  for (int leg : {media, reports, feedback}) relay.SetJitter(leg, 20);
  relay.Start();

  Sender sender({LUMACAST_CLI_PATH, "stream", "--to", relay_ip, "--port", std::to_string(port)},
                std::string(dir) + "/cli.out", server.display());
  // When the loss ends the path heals: its jitter stays, but nothing overtakes any more.
  Phase phases[] = {{"no loss", 0, 0.02, 6},
                    {"5 % loss", 0.05, 0.02, 15},
                    {"10 % loss", 0.10, 0.02, 10},
                    {"20 % loss", 0.20, 0.02, 15},
                    {"loss ended", 0, 0, 40}};
  // Wait for the stream to be under way before the first phase counts.
  for (int i = 0; i < 1500 && shown.shown().size() < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(shown.shown().size(), 10u) << sender.Output();
  for (Phase& phase : phases) {
    for (int leg : {media, reports, feedback}) {
      relay.SetLoss(leg, phase.loss);
      relay.SetReorder(leg, phase.reorder);
    }
    phase.rates_before = sender.EncoderFrameRates().size();
    phase.start_ms = NowMs();
    std::this_thread::sleep_for(std::chrono::seconds(phase.seconds));
    phase.end_ms = NowMs();
    phase.rates_after = sender.EncoderFrameRates().size();
  }
  EXPECT_EQ(sender.Stop(), 0);
  relay.Stop();
  box.Stop();

  const std::vector<int> rates = sender.EncoderFrameRates();
  const auto sent_pictures = sent.pictures();
  const auto shown_pictures = shown.shown();
  PhaseFigures figures[5];
  for (int i = 0; i < 5; ++i) {
    figures[i] = Measure(phases[i], sent_pictures, shown_pictures, rates);
    const PhaseFigures& f = figures[i];
    std::printf(
        "%-10s pictures sent %4d, shown %4d (%.1f %%), longest without a new picture "
        "%lld ms, lowest encoder frame rate %d\n",
        phases[i].name, f.sent, f.shown, f.sent ? 100.0 * f.shown / f.sent : 0.0,
        static_cast<long long>(f.longest_gap_ms), f.lowest_encoder_fps);
    ::testing::Test::RecordProperty(std::string("shown_permille_") + std::to_string(i),
                                    f.sent ? 1000 * f.shown / f.sent : 0);
  }
  // Full frame rate: what the encoder ran at before any loss.
  int full = 0;
  for (size_t i = 0; i < phases[0].rates_after && i < rates.size(); ++i) {
    full = std::max(full, rates[i]);
  }
  // Seconds after the loss ended until the encoder is back at the full frame rate.
  int recovered_after = -1;
  for (size_t i = phases[4].rates_before; i < rates.size(); ++i) {
    if (rates[i] >= full) {
      recovered_after = static_cast<int>(i - phases[4].rates_before) + 1;
      break;
    }
  }
  std::printf(
      "full frame rate %d; lowest under 20 %% loss %d; back to full %d s after the loss "
      "ended\n",
      full, figures[3].lowest_encoder_fps, recovered_after);

  // The stream goes on through every phase.
  for (int i = 0; i < 5; ++i) {
    EXPECT_GT(figures[i].sent, 0) << phases[i].name;
    EXPECT_GT(figures[i].shown, figures[i].sent / 2) << phases[i].name;
  }
  // Retransmission and FEC repair nearly all of a light loss.
  EXPECT_GE(figures[1].shown * 100, figures[1].sent * 90) << "5 % loss";
  // The frame rate figures depend on the machine's load as much as on the loss (the ladder also
  // steps down when the sender lacks CPU); they are figures for the benchmark report
  // (bench/e2e/lossy_projection_bench.sh), not checks.
  std::string command = std::string("rm -rf '") + dir + "'";
  (void)system(command.c_str());
}

}  // namespace
