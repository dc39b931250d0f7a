// CliChild: the real lumacast-cli (or another program) as a child process, its standard output
// kept in a file, its standard input a pipe the test writes to.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace cli_test {

// A new folder "/tmp/<prefix>XXXXXX" for a test's runs, the programs' logs going to its "log"
// (LUMACAST_LOG_DIR); empty when it cannot be made.
inline std::string RunFolder(const std::string& prefix) {
  std::string dir = "/tmp/" + prefix + "XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) return std::string();
  setenv("LUMACAST_LOG_DIR", (dir + "/log").c_str(), 1);
  return dir;
}

class CliChild {
 public:
  // `display` empty: no DISPLAY in the child's environment.
  CliChild(const std::vector<std::string>& args, const std::string& out_path,
           const std::string& display)
      : out_path_(out_path) {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      int err = open((out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      if (display.empty()) {
        unsetenv("DISPLAY");
      } else {
        setenv("DISPLAY", display.c_str(), 1);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
  }
  ~CliChild() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;

  void Write(const std::string& text) {
    if (input_ >= 0) {
      ssize_t ignored = write(input_, text.data(), text.size());
      (void)ignored;
    }
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // The child's process id while it runs, else -1.
  pid_t pid() const { return pid_; }
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }
  // Exit status, or -1 when it did not end within `ms`.
  int Wait(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  std::string Output() const { return ReadFile(out_path_); }
  std::string Errors() const { return ReadFile(out_path_ + ".err"); }
  // Waits until the output holds `text`.
  bool WaitForOutput(const std::string& text, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string out_path_;
};

// The events of JSON lines, in order ("onAcceptStartProjection", ...).
inline std::vector<std::string> Events(const std::string& output) {
  std::vector<std::string> events;
  const std::string key = "{\"event\":\"";
  for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
    size_t begin = at + key.size();
    events.push_back(output.substr(begin, output.find('"', begin) - begin));
  }
  return events;
}

}  // namespace cli_test
