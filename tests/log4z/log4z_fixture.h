// A manager with its own clock, console file and log folder, for the logger's tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log4z/log4z_console.h"
#include "log4z/loger_manager.h"

// Milliseconds since 1970 of a local date and time.
inline int64_t LocalMs(int year, int month, int day, int hour, int minute, int second, int ms) {
  // tm_isdst of -1 lets mktime decide whether daylight saving applies on that local date, so the
  // result matches the local wall clock instead of being an hour off.
  tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  // mktime gives whole seconds; multiplying by 1000 and adding ms gives the millisecond value the
  // manager's clock returns.
  return static_cast<int64_t>(mktime(&t)) * 1000 + ms;
}

// A missing or unreadable file yields an empty string, which the tests use to mean "no such file
// or nothing written".
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Only text ended by "\r\n" becomes a line: a trailing fragment without it is dropped, and a bare
// "\n" does not split.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class Log4zFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp gives each test a fresh folder of its own, so log files and console output never mix
    // between tests.
    char pattern[] = "/tmp/log4z_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    console_path_ = dir_ + "/console.txt";
    // Console output goes to a file rather than the real terminal, so tests can read back exactly
    // what was echoed through Console().
    console_fd_ = open(console_path_.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    ASSERT_GE(console_fd_, 0);
    console_.reset(new Log4zConsole(console_fd_));
    // 2026-12-13 10:20:30.456 local time, the stamp every test expects unless it moves the clock.
    now_ms_ = LocalMs(2026, 12, 13, 10, 20, 30, 456);
    manager_.reset(new CLogerManager(MakeEnv()));
  }

  void TearDown() override {
    // The manager goes first because its destruction may still write queued lines through the
    // console and into dir_; then the console, then its descriptor, and only then the folder is
    // removed.
    manager_.reset();
    console_.reset();
    close(console_fd_);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  Log4zEnv MakeEnv() {
    Log4zEnv env;
    // The lambda captures this and reads now_ms_ on every call, so tests can move time while the
    // manager runs; an env must not outlive the fixture.
    env.now_ms = [this] { return now_ms_.load(); };
    env.console = console_.get();
    env.exe_name = "lumacast";
    env.pid = 42;
    // Logger 0 writes under dir_/log/, the folder LogFile builds its paths from.
    env.default_path = dir_ + "/log/";
    return env;
  }

  // The log file of logger `name` for a local day.
  std::string LogFile(int year, int month, int day, const std::string& name = "lumacast") {
    char part[32];
    snprintf(part, sizeof(part), "_%04d_%02d_%02d.log", year, month, day);
    return dir_ + "/log/" + name + part;
  }
  std::string TodayFile() { return LogFile(2026, 12, 13); }

  // Waits (bounded) until the worker has written `lines` lines.
  void WaitWritten(uint64_t lines) {
    // Polls every millisecond for at most 5000 rounds, about five seconds; the assertion after the
    // loop fails the test if the count was never reached.
    for (int i = 0; i < 5000 && manager_->LinesWritten() < lines; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(manager_->LinesWritten(), lines);
  }

  std::string Console() { return ReadFile(console_path_); }

  std::string dir_;
  std::string console_path_;
  int console_fd_ = -1;
  std::unique_ptr<Log4zConsole> console_;
  // Atomic because the worker thread reads it through env.now_ms while the test thread changes it.
  std::atomic<int64_t> now_ms_{0};
  std::unique_ptr<CLogerManager> manager_;
};
