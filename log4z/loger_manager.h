// CLogerManager: the logger behind ILog4zManager, with its worker thread.
//
// Owns the ten logger records, the queue of submitted lines and the open log files. The worker
// (Run) takes lines from the queue, writes them into the file of their logger and day, flushes
// whenever the queue runs empty and otherwise polls every 100 ms. Stop wakes it at once.
//
// Threads: every public operation may be called from any thread. Logger settings are guarded by
// settings_lock_, the queue and `running_` by queue_lock_ (never held together). The file fields
// of a record (file_time, file_index, written, file) belong to the worker alone while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "log4z/lock.h"
#include "log4z/log4z.h"
#include "log4z/log4z_console.h"
#include "log4z/sem.h"
#include "log4z/thread.h"

// What the manager takes from its surroundings; tests supply their own.
struct Log4zEnv {
  std::function<int64_t()> now_ms;  // wall clock: milliseconds since 1970
  Log4zConsole* console = nullptr;  // not owned, outlives the manager; null: standard output
  std::string exe_name;             // names logger 0's files
  int pid = 0;
  std::string default_path;  // log folder of new loggers, ending with "/"
};

// The real clock, the given console, the executable name, process id and log folder.
Log4zEnv SystemLog4zEnv(Log4zConsole* console);

// One submitted line.
struct LogData {
  int id = 0;
  int level = 0;
  int64_t time = 0;  // whole seconds since 1970
  int precise = 0;   // milliseconds
  char content[LOG4Z_LOG_BUF_SIZE] = {};
};

struct LoggerRecord {
  std::string name = "lc_ui";
  std::string pid;
  std::string path;
  int level = LOG_LEVEL_DEBUG;
  bool display = true;
  bool monthdir = false;
  int limitsize = 100;  // megabytes; negative: no limit
  bool enable = false;
  // Worker only:
  int64_t file_time = 0;
  int file_index = 0;
  uint64_t written = 0;
  FILE* file = nullptr;
};

class CLogerManager : public CThread, public ILog4zManager {
 public:
  explicit CLogerManager(Log4zEnv env);
  // Stops the worker (writing what is queued) and closes the files.
  ~CLogerManager() override;

  const char* DefaultConfigText() override;
  bool Config(const char* config_file) override;
  int CreateLogger(const char* name, const char* path, int level, bool display, bool monthdir,
                   int limitsize) override;
  bool Start() override;
  bool Stop() override;
  int LoggerIdByName(const char* name) override;
  bool Submit(int id, int level, const char* text) override;
  bool SetLevel(int id, int level) override;
  bool SetDisplay(int id, bool enable) override;
  bool SetMonthDir(int id, bool enable) override;
  bool SetLimitSize(int id, int megabytes) override;
  bool ReloadConfig() override;
  uint64_t LinesWritten() override { return lines_written_; }
  uint64_t BytesWritten() override { return bytes_written_; }
  uint64_t LinesWaiting() override { return lines_submitted_ - lines_taken_; }
  int ActiveLoggers() override;

 protected:
  void Run() override;

 private:
  // The settings the worker needs for one line, copied under settings_lock_.
  struct Settings {
    std::string name;
    std::string path;
    int level = 0;
    bool monthdir = false;
    int limitsize = 0;
    bool enable = false;
    bool known = false;  // id within 0 ... last_id
  };

  bool ValidId(int id) const { return id >= 0 && id < LOGGER_MAX; }
  Settings SettingsOf(int id);
  void Echo(const LogData& data);
  void SubmitStartLines();
  void WriteData(const LogData& data, char* line, size_t line_size, uint64_t* pending);
  bool OpenLogger(int id, const Settings& settings);
  void CloseFiles();
  void PrintError(const char* text) { console_->Print(text, kLog4zErrorColour); }
  bool StopWorker();

  Log4zEnv env_;
  std::unique_ptr<Log4zConsole> own_console_;  // when the environment brings none
  Log4zConsole* console_;

  std::mutex start_stop_mutex_;  // serializes Start and Stop
  CSem sem_;                     // the worker posts it once it runs (Start waits for that)

  CLock settings_lock_;
  std::string config_file_;
  std::map<std::string, int> ids_;
  int last_id_ = 0;
  LoggerRecord loggers_[LOGGER_MAX];

  CLock queue_lock_;
  bool running_ = false;   // guarded by queue_lock_
  bool shutdown_ = false;  // guarded by queue_lock_: the destructor runs, no new start
  std::deque<std::unique_ptr<LogData>> queue_;
  CSem wake_;  // Stop wakes the idle worker

  std::atomic<uint64_t> lines_submitted_{0};
  std::atomic<uint64_t> lines_taken_{0};
  std::atomic<uint64_t> lines_written_{0};
  std::atomic<uint64_t> bytes_written_{0};
};
