/*
 * Runs a box program as a child process for tests and turns its standard output into a list of
 * lines that the test can search. StartProgram forks and execs the program with its stdout on a
 * pipe, then starts a reader thread running Read. Read splits the pipe's bytes into lines_ under
 * lock_ and wakes changed_. WaitLine and WaitEvent block on changed_ until a matching line, the
 * end of output, or a deadline. The fields of the "listening" line give the address, ports and
 * link code. Finish, or the destructor, reaps the child and then joins the reader.
 */
#include "tests/tools/box/box_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

// The value must follow the colon directly, with no spaces. For
// {"event":"listening","control_port":4242} and key control_port, the scan stops at '}' and gives
// "4242". For a string value, a backslash skips the next character, so an escaped quote does not
// end it.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string pattern = "\"" + key + "\":";
  size_t at = line.find(pattern);
  if (at == std::string::npos) return "";
  at += pattern.size();
  if (at < line.size() && line[at] == '"') {
    size_t end = at + 1;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    return line.substr(at + 1, end - at - 1);
  }
  // A key that is present but unterminated runs to the end of the line, since npos is passed on as
  // the length.
  size_t end = line.find_first_of(",}", at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

long JsonNumber(const std::string& line, const std::string& key) {
  // An absent or non-numeric field gives "", and strtol turns that into 0.
  return strtol(JsonField(line, key).c_str(), nullptr, 10);
}

bool IsEvent(const std::string& line, const std::string& event) {
  return JsonField(line, "event") == event;
}

BoxProcess::~BoxProcess() {
  if (pid_ > 0) Finish(true);
}

bool BoxProcess::Start(const std::string& program, const std::string& address,
                       const std::vector<std::string>& extra) {
  // Port 0 for each listener lets the program choose free ports, which are then learned from its
  // "listening" line.
  std::vector<std::string> args = {program,   "--listen",      address, "--headless",
                                   "--control-port", "0",      "--port", "0",
                                   "--cursor-port",  "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return StartProgram(args);
}

bool BoxProcess::StartProgram(const std::vector<std::string>& args) {
  int fds[2];
  // The read end must not leak into the exec'd child. dup2 clears close-on-exec on the copy at fd
  // 1, so the child's stdout survives exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    // A test that dies (a crash, a closed output pipe) takes its box with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], 1);
    close(fds[0]);
    // Closing the child's copy of the write end here and the parent's below means EOF reaches the
    // reader once the program's stdout closes.
    close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // No PATH search takes place, so args[0] must be a path. A failed exec exits with 127, which
    // closes the pipe, and WaitEvent then returns -1 early.
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  reader_ = std::thread(&BoxProcess::Read, this, fds[0]);
  // If this fails the child keeps running, and the destructor's Finish(true) ends it. The RTCP
  // port is read but is not needed for success.
  int index = WaitEvent("listening", 10000);
  if (index < 0) return false;
  const std::string listening = line(index);
  address_ = JsonField(listening, "address");
  control_port_ = static_cast<uint16_t>(JsonNumber(listening, "control_port"));
  media_port_ = static_cast<uint16_t>(JsonNumber(listening, "media_port"));
  rtcp_port_ = static_cast<uint16_t>(JsonNumber(listening, "rtcp_port"));
  cursor_port_ = static_cast<uint16_t>(JsonNumber(listening, "cursor_port"));
  link_code_ = JsonField(listening, "link_code");
  return control_port_ != 0 && media_port_ != 0 && cursor_port_ != 0;
}

void BoxProcess::Read(int fd) {
  std::string pending;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // The lock is held only while complete lines are moved into lines_. A trailing fragment
    // without '\n' waits in pending, and it is dropped at EOF.
    std::lock_guard<std::mutex> guard(lock_);
    while ((end = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> guard(lock_);
  // Setting closed_ under the lock lets waiters stop at once instead of running to their deadline.
  closed_ = true;
  changed_.notify_all();
}

int BoxProcess::WaitLine(const std::function<bool(const std::string&)>& match, int timeout_ms,
                         size_t from) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> guard(lock_);
  // The search runs from index `from`, and `next` keeps its place, so each line is tested only
  // once across wakeups.
  size_t next = from;
  for (;;) {
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) return static_cast<int>(next);
    }
    if (closed_) return -1;
    if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
      // This scan runs once more after the timeout, for lines that arrived just before the
      // deadline.
      for (; next < lines_.size(); ++next) {
        if (match(lines_[next])) return static_cast<int>(next);
      }
      return -1;
    }
  }
}

int BoxProcess::WaitEvent(const std::string& event, int timeout_ms, size_t from) {
  return WaitLine([&event](const std::string& l) { return IsEvent(l, event); }, timeout_ms, from);
}

std::string BoxProcess::line(int index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index >= 0 && static_cast<size_t>(index) < lines_.size() ? lines_[index] : "";
}

size_t BoxProcess::line_count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_.size();
}

std::vector<std::string> BoxProcess::lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

void BoxProcess::ForgetLines() {
  std::lock_guard<std::mutex> guard(lock_);
  // Swapping with an empty vector frees the storage too. Indices from earlier waits no longer
  // refer to the same lines.
  std::vector<std::string>().swap(lines_);
}

bool BoxProcess::WaitClosed(int timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return closed_; });
}

void BoxProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int BoxProcess::Finish(bool terminate) {
  // A second call returns the cached status without waiting again.
  if (pid_ <= 0) return status_;
  if (terminate) kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // Joining only after the child is reaped lets the reader see EOF, so the join does not block on
  // a live writer.
  if (reader_.joinable()) reader_.join();
  // If the program was killed by a signal, including this SIGTERM, the status is -1.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}
