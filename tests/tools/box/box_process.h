// BoxProcess: a running lumacast-box for tests. It starts the program headless with free ports
// on the given loopback address (plus any further arguments), collects its JSON lines on a
// reader thread, and lets a test wait, bounded, for a line it expects. The destructor ends the
// program (SIGTERM) if the test has not.
//
// Threads: the test's thread; the reader thread only appends lines under the lock.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The raw text of a field of a flat JSON line: a string's contents (escapes kept) or a number,
// true, false. Empty when the key is absent.
std::string JsonField(const std::string& line, const std::string& key);
long JsonNumber(const std::string& line, const std::string& key);
bool IsEvent(const std::string& line, const std::string& event);

class BoxProcess {
 public:
  BoxProcess() = default;
  ~BoxProcess();
  BoxProcess(const BoxProcess&) = delete;
  BoxProcess& operator=(const BoxProcess&) = delete;

  // Runs `program` --listen `address` --headless with port 0 for control, media and cursor, then
  // `extra`; waits (up to 10 s) for the "listening" line and reads the ports from it.
  bool Start(const std::string& program, const std::string& address,
             const std::vector<std::string>& extra = {});
  // Runs `args` (the program first) as they are, in the test's environment, and waits the same
  // way; address and ports are those of the "listening" line.
  bool StartProgram(const std::vector<std::string>& args);

  // Waits up to `timeout_ms` for a line after the first `from` lines that `match` accepts;
  // answers its index, or -1.
  int WaitLine(const std::function<bool(const std::string&)>& match, int timeout_ms,
               size_t from = 0);
  // The same for an event line with the given "event".
  int WaitEvent(const std::string& event, int timeout_ms, size_t from = 0);
  std::string line(int index) const;
  size_t line_count() const;
  std::vector<std::string> lines() const;
  // Drops the lines read so far, so a long run does not keep them all; indices start again at 0.
  void ForgetLines();

  // Waits up to `timeout_ms` for the program to close its output (it is ending).
  bool WaitClosed(int timeout_ms);
  void Signal(int signal);
  // The program's process id while it runs, else -1.
  pid_t pid() const { return pid_; }
  // Sends SIGTERM (when `terminate`) and waits for the exit: its status, or -1 after a signal.
  int Finish(bool terminate = true);

  const std::string& address() const { return address_; }
  uint16_t control_port() const { return control_port_; }
  uint16_t media_port() const { return media_port_; }
  uint16_t rtcp_port() const { return rtcp_port_; }
  uint16_t cursor_port() const { return cursor_port_; }
  const std::string& link_code() const { return link_code_; }

 private:
  void Read(int fd);

  pid_t pid_ = -1;
  int status_ = -1;
  std::string address_;
  uint16_t control_port_ = 0;
  uint16_t media_port_ = 0;
  uint16_t rtcp_port_ = 0;
  uint16_t cursor_port_ = 0;
  std::string link_code_;
  std::thread reader_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};
