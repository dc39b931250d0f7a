/*
 * Waits with poll on three descriptors: a signalfd for SIGINT and SIGTERM, a self-pipe that Wake
 * writes to, and optionally standard input, which is split into lines. Each Wait returns one
 * event. Queued lines come first, then a signal, a wake or new input, and kTimeout once the
 * deadline has passed.
 */
#include "tools/cli/cli_event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

CliEventLoop::CliEventLoop(bool read_input) : read_input_(read_input) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked first so these signals arrive only through signal_fd_; if signalfd or pipe2 fails, the
  // descriptor stays -1 and poll skips it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

CliEventLoop::~CliEventLoop() {
  for (int fd : {signal_fd_, wake_read_, wake_write_})
    if (fd >= 0) close(fd);
}

void CliEventLoop::Wake() {
  const char byte = 1;
  if (wake_write_ >= 0) {
    ssize_t ignored = write(wake_write_, &byte, 1);
    (void)ignored;  // a full pipe already wakes the loop
  }
}

CliEventLoop::Event CliEventLoop::Wait(Clock::time_point deadline) {
  Event event;
  for (;;) {
    if (!lines_.empty()) {
      event.kind = Kind::kLine;
      event.line = lines_.front();
      lines_.pop_front();
      return event;
    }
    int timeout_ms = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up, so 0.3 ms left makes poll wait 1 ms rather than return at once and spin; the
      // wait is capped at 2^30 ms to fit an int.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return event;  // kTimeout
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd fds[3] = {{signal_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0},
                     {read_input_ ? 0 : -1, POLLIN, 0}};
    const int ready = poll(fds, 3, timeout_ms);
    // Any other poll error comes back as kTimeout; an interruption or an elapsed wait loops and
    // recomputes the time left.
    if (ready < 0 && errno != EINTR) return event;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      ssize_t ignored = read(signal_fd_, &info, sizeof(info));
      (void)ignored;
      event.kind = Kind::kSignal;
      return event;
    }
    if (fds[1].revents != 0) {
      char bytes[64];
      // Drains every pending byte, so several Wake calls before one Wait produce a single kWake.
      while (read(wake_read_, bytes, sizeof(bytes)) > 0) {
      }
      event.kind = Kind::kWake;
      return event;
    }
    if (fds[2].revents != 0) {
      char bytes[4096];
      const ssize_t n = read(0, bytes, sizeof(bytes));
      // On end of input or a read error, an unterminated last line is still delivered and fd 0
      // leaves the poll set; kInputEnd is returned only when no lines are waiting.
      if (n <= 0) {
        read_input_ = false;
        if (!partial_.empty()) lines_.push_back(partial_);
        partial_.clear();
        if (lines_.empty()) {
          event.kind = Kind::kInputEnd;
          return event;
        }
        continue;
      }
      partial_.append(bytes, static_cast<size_t>(n));
      for (size_t at; (at = partial_.find('\n')) != std::string::npos;) {
        std::string line = partial_.substr(0, at);
        // CRLF input works too: "next\r\n" becomes "next".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(line);
        partial_.erase(0, at + 1);
      }
    }
  }
}

CliEventLoop::Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<CliEventLoop::Clock::duration>(
      std::chrono::duration<double>(seconds));
}
