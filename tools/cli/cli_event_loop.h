// CliEventLoop: what the main thread of a long-running lumacast-cli command waits for: a stop
// signal (SIGINT, SIGTERM), a wake-up from another thread (a session callback), a line on
// standard input (when asked to read it), or a deadline.
//
// Threads: construct and Wait on the main thread, before any other thread starts (the signals are
// blocked in the constructor so that every later thread inherits the mask). Wake from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <string>

class CliEventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Kind { kSignal, kWake, kLine, kInputEnd, kTimeout };
  struct Event {
    Kind kind = Kind::kTimeout;
    std::string line;  // kLine: without its line feed
  };

  explicit CliEventLoop(bool read_input);
  ~CliEventLoop();
  CliEventLoop(const CliEventLoop&) = delete;
  CliEventLoop& operator=(const CliEventLoop&) = delete;

  // The next event, or kTimeout at `deadline` (Clock::time_point::max(): none). Lines already
  // read come first; once input has ended it is not watched any more.
  Event Wait(Clock::time_point deadline);
  // Makes the next (or current) Wait return kWake. Any thread; async-signal-safe.
  void Wake();

 private:
  int signal_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  bool read_input_;
  std::string partial_;
  std::deque<std::string> lines_;
};

// Seconds as a duration of the loop's clock (fractions allowed).
CliEventLoop::Clock::duration Seconds(double seconds);
