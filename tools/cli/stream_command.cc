/*
 * Parses the stream command's options, starts the desktop capture proxy towards one or two boxes,
 * then lets the main thread sleep in a signal wait that wakes once per second. Each wake either
 * ends the run or prints one JSON line from the proxy's statistics. A run ends on a stop signal,
 * the --seconds deadline, or the desktop ending the sharing. The per-second picture rates are
 * differences from the previous report. The stop signals are blocked before the proxy starts, so
 * only the main thread's sigtimedwait receives them.
 */
#include "tools/cli/stream_command.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/capture_failure.h"
#include "virtual_camera/desktop_capture_proxy.h"

namespace {

// SIGINT and SIGTERM, blocked in every thread and taken by the main thread's timed wait, so it
// sleeps until the next report instead of polling a flag.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits until `deadline` or a stop signal; true on the signal.
template <typename TimePoint>
bool WaitForStop(const sigset_t& signals, TimePoint deadline) {
  for (;;) {
    // Recomputed on each pass, so a wait cut short by another signal resumes with only the
    // remaining time.
    const auto left = deadline - TimePoint::clock::now();
    if (left <= TimePoint::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // Splits the remainder into whole seconds and nanoseconds: 1.25 s left gives {1, 250000000}.
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    if (sigtimedwait(&signals, nullptr, &timeout) > 0) return true;
    // EAGAIN: the time is up (checked above); EINTR: another signal, wait on.
  }
}

bool IsIpv4(const std::string& text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Accepts only a whole base-10 number within [low, high]: an empty text, "12x" or an out-of-range
// value leaves out untouched and returns false.
bool ParseInt(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

const char* kUsage =
    "usage: lumacast-cli stream --to ADDRESS [--to ADDRESS2] [--seconds N] [--video-mode M]\n"
    "                           [--box-version TEXT] [--port P]\n";

// One JSON line of figures. Loss is the fraction lost of each box's last receiver report (in
// percent); "loss_pct" is the worst box's.
void PrintFigures(double t, const DesktopCaptureProxy::Stats& stats, uint64_t last_captured,
                  uint64_t last_sent) {
  std::string boxes;
  double worst_loss = 0;
  for (const engine::BoxReport& box : stats.boxes) {
    // fraction_lost counts 256ths, so 64 gives 25.0 percent.
    const double loss = box.fraction_lost * 100.0 / 256.0;
    if (loss > worst_loss) worst_loss = loss;
    char entry[160];
    std::snprintf(entry, sizeof(entry),
                  "%s{\"ssrc\":\"%08x\",\"loss_pct\":%.1f,\"lost\":%d,\"rtt_ms\":%lld}",
                  boxes.empty() ? "" : ",", box.box_ssrc, loss, box.cumulative_lost,
                  static_cast<long long>(box.rtt_ms));
    boxes += entry;
  }
  // captured_fps and sent_fps are the counts since the previous report, which comes once per
  // second; the bit rates are shown in kbit/s by integer division.
  std::printf(
      "{\"t\":%.1f,\"captured\":%llu,\"captured_fps\":%llu,\"skipped\":%llu,\"unchanged\":%llu,"
      "\"repeated\":%llu,\"converted_kpx\":%llu,\"sent\":%llu,"
      "\"sent_fps\":%llu,\"packets\":%u,\"media_bytes\":%u,\"video_kbps\":%u,\"fec_kbps\":%u,"
      "\"nack_kbps\":%u,\"retransmissions\":%u,\"loss_pct\":%.1f,\"rtt_ms\":%lld,\"rtcp\":%llu,"
      "\"encoder_fps\":%d,\"encoder_kbps\":%u,\"boxes\":[%s]}\n",
      t, static_cast<unsigned long long>(stats.pictures_captured),
      static_cast<unsigned long long>(stats.pictures_captured - last_captured),
      static_cast<unsigned long long>(stats.pictures_skipped),
      static_cast<unsigned long long>(stats.passes_unchanged),
      static_cast<unsigned long long>(stats.pictures_repeated),
      static_cast<unsigned long long>(stats.pixels_converted / 1000),
      static_cast<unsigned long long>(stats.pictures_sent),
      static_cast<unsigned long long>(stats.pictures_sent - last_sent), stats.packets_sent,
      stats.media_bytes_sent, stats.video_bps / 1000, stats.fec_bps / 1000, stats.nack_bps / 1000,
      stats.retransmissions, worst_loss, static_cast<long long>(stats.rtt_ms),
      static_cast<unsigned long long>(stats.rtcp_packets), stats.encoder_frame_rate,
      stats.encoder_bitrate_bps / 1000, boxes.c_str());
  std::fflush(stdout);
}

}  // namespace

bool ParseStreamOptions(int argc, char** argv, StreamOptions* options, std::string* error) {
  // Every option takes a value, consumed in pairs; a known option whose value fails ParseInt falls
  // through to the "bad option" error.
  for (int i = 0; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) {
      *error = "missing value for " + name;
      return false;
    }
    const char* value = argv[++i];
    long number = 0;
    if (name == "--to") {
      if (!IsIpv4(value)) {
        *error = std::string("not an IPv4 address: ") + value;
        return false;
      }
      options->boxes.push_back(value);
    } else if (name == "--seconds") {
      char* end = nullptr;
      options->seconds = std::strtod(value, &end);
      // strtod accepts fractions such as 2.5; a negative number or trailing text is refused.
      if (end == value || *end != '\0' || options->seconds < 0) {
        *error = std::string("bad --seconds: ") + value;
        return false;
      }
    } else if (name == "--video-mode" && ParseInt(value, -1000, 1000, &number)) {
      options->video_mode = static_cast<int>(number);
    } else if (name == "--box-version") {
      options->box_version = value;
    } else if (name == "--port" && ParseInt(value, 1, 65535 - 9, &number)) {
      options->port = static_cast<int>(number);
    } else {
      *error = "bad option " + name + " " + value;
      return false;
    }
  }
  // --to may repeat, but only one or two addresses are accepted in total.
  if (options->boxes.empty() || options->boxes.size() > 2) {
    *error = "give one or two --to addresses";
    return false;
  }
  return true;
}

int RunStreamCommand(int argc, char** argv) {
  StreamOptions options;
  std::string error;
  if (!ParseStreamOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kUsage);
    return 2;
  }
  // Blocked before the stream's threads start, so they inherit the mask.
  const sigset_t stop_signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  DesktopCaptureProxy proxy;
  // With one box the second slot is an empty string and the count passed is 1.
  std::string ips[2] = {options.boxes[0], options.boxes.size() > 1 ? options.boxes[1] : ""};
  if (proxy.startDesktopCapture(ips, static_cast<int>(options.boxes.size()), options.port,
                                options.video_mode, options.box_version.c_str()) != 0) {
    const CaptureFailureRecord capture = LastCaptureFailure();
    // A recorded capture failure maps to exit status 6; any other start failure gives 1.
    if (capture.failure != CaptureFailure::kNone) {
      // The screen cannot be captured here: nothing was sent to any box.
      std::fprintf(stderr, "the stream did not start: %s\n", capture.message.c_str());
      return kStreamCaptureFailed;
    }
    std::fprintf(stderr, "the stream did not start (see the SDK log)\n");
    return 1;
  }
  std::printf("streaming to %s%s%s, video mode %d, cursor %s\n", ips[0].c_str(),
              ips[1].empty() ? "" : " and ", ips[1].c_str(), options.video_mode,
              proxy.cursor_channel() ? "on its own channel" : "drawn into the video");
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // Without --seconds the deadline is the clock's maximum, so only a signal or the sharing's end
  // stops the loop; --seconds 2.5 ends it 2.5 s after start.
  const Clock::time_point end = options.seconds > 0
                                    ? start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(options.seconds))
                                    : Clock::time_point::max();
  Clock::time_point next_report = start + std::chrono::seconds(1);
  uint64_t last_captured = 0, last_sent = 0;
  for (;;) {
    // Waits for whichever comes first, the next report or the deadline; a stop signal leaves the
    // loop at once.
    if (WaitForStop(stop_signals, std::min(next_report, end))) break;
    if (Clock::now() >= end) break;
    // Checked once per wake, so the end of the sharing is noticed within a second; the proxy is
    // stopped before the failure message is printed.
    if (proxy.sharing_ended()) {
      proxy.stopDesktopCapture();
      std::fprintf(stderr, "%s\n", LastCaptureFailure().message.c_str());
      std::printf("stopped: the desktop stopped the screen sharing\n");
      return kStreamCaptureFailed;
    }
    // Advanced from the previous target rather than from now, so reports stay on whole seconds
    // after start; a late report makes the next wait return at once.
    next_report += std::chrono::seconds(1);
    DesktopCaptureProxy::Stats stats = proxy.stats();
    PrintFigures(std::chrono::duration<double>(Clock::now() - start).count(), stats, last_captured,
                 last_sent);
    // Kept for the next line's rates: 300 captured now and 330 at the next report prints
    // captured_fps 30.
    last_sent = stats.pictures_sent;
    last_captured = stats.pictures_captured;
  }
  // Reached on a stop signal or the deadline; both end with exit status 0.
  proxy.stopDesktopCapture();
  std::printf("stopped\n");
  return 0;
}
