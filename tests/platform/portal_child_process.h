// PortalChildProcess: a program a test starts (a daemon of a private session, a stand-in), with
// its own environment, its standard output readable line by line, and its standard error into a
// log file. It dies with the test's thread (PR_SET_PDEATHSIG) and is stopped in the destructor.
// Used on one thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace portal_test {

inline long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// This process's environment with `extra` ("KEY=VALUE") put over it.
inline std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = ::environ; *entry; ++entry) {
    std::string text = *entry;
    std::string key = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& wanted : extra) replaced = replaced || wanted.rfind(key, 0) == 0;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

class PortalChildProcess {
 public:
  // Starts `argv` (argv[0] looked up in PATH) with `environment` ("KEY=VALUE" over this
  // process's). Standard error goes to `log_path` (empty: /dev/null). running() is false when
  // the program could not be started.
  PortalChildProcess(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, const std::string& log_path) {
    // Everything the child needs is made before fork: the test may have threads (PipeWire's),
    // and a child of a threaded process may only call async-signal-safe functions.
    std::vector<std::string> env_text = MergedEnvironment(environment);
    std::vector<char*> args, env;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : env_text) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    int log_fd = open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(out[1], 1);
      if (log_fd >= 0) dup2(log_fd, 2);
      execvpe(args[0], args.data(), env.data());
      _exit(127);
    }
    close(out[1]);
    if (log_fd >= 0) close(log_fd);
    if (pid_ < 0) {
      close(out[0]);
      return;
    }
    stdout_fd_ = out[0];
  }

  ~PortalChildProcess() {
    Stop();
    if (stdout_fd_ >= 0) close(stdout_fd_);
  }
  PortalChildProcess(const PortalChildProcess&) = delete;
  PortalChildProcess& operator=(const PortalChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  bool running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) Exited(status);
    return !exited_;
  }

  // Reads the next line of standard output (without its newline); false at the end of the
  // output or when none came within `timeout_ms`.
  bool ReadLine(std::string* line, int timeout_ms) {
    long deadline = MonotonicMs() + timeout_ms;
    for (;;) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        *line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      long left = deadline - MonotonicMs();
      if (stdout_fd_ < 0 || left <= 0) return false;
      pollfd watched{stdout_fd_, POLLIN, 0};
      if (poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      ssize_t n = read(stdout_fd_, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  void Signal(int number) {
    if (running()) kill(pid_, number);
  }

  // Waits up to `timeout_ms` for the program to end by itself; true when it has.
  bool WaitForExit(int timeout_ms) {
    long deadline = MonotonicMs() + timeout_ms;
    while (running()) {
      if (MonotonicMs() >= deadline) return false;
      usleep(10000);  // polls the condition; the program's end has no descriptor to wait on
    }
    return true;
  }

  // Ends the program (SIGTERM, then SIGKILL after 5 s) and returns its wait status.
  int Stop() {
    if (!running()) return status_;
    kill(pid_, SIGTERM);
    if (!WaitForExit(5000)) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      Exited(status);
    }
    return status_;
  }

  int status() const { return status_; }

 private:
  void Exited(int status) {
    exited_ = true;
    status_ = status;
  }

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string buffered_;
};

// Runs `argv` to its end with `environment` and returns whether it exited with status 0.
inline bool RunQuietly(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment) {
  PortalChildProcess child(argv, environment, "");
  if (!child.WaitForExit(10000)) return false;
  return WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0;
}

}  // namespace portal_test
