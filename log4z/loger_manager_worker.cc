// The worker side of CLogerManager: the queue loop and the log files.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "log4z/log4z_paths.h"
#include "log4z/log_levels.h"
#include "log4z/loger_manager.h"

namespace {

// How long an idle worker sleeps on wake_ before it looks at the queue again; a post from Stop
// ends the wait early.
constexpr int kPollMs = 100;
// Leaves room for the date, level name and line end around a line's content; a longer formatted
// line is cut to 2559 characters in WriteData.
constexpr size_t kLineBufferSize = 2560;
constexpr uint64_t kMegabyte = 1048576;

// If the conversion fails, every field of the result is zero.
tm LocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local;
  if (localtime_r(&t, &local) == nullptr) memset(&local, 0, sizeof(local));
  return local;
}

// Opens `file` for appending; a new file is private to the user (0600), like the folder: the
// interface's log names the documents and boxes the user projected to.
FILE* OpenForAppending(const std::string& file) {
  // O_APPEND puts every write at the end of the file, and O_CLOEXEC keeps the descriptor out of
  // programs this process starts; the mode applies only when the file is created.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "ab");
  // When fdopen fails, the descriptor is still ours, so it is closed here.
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace

void CLogerManager::Run() {
  {
    CAutoLock guard(queue_lock_);
    // If the destructor has already set shutdown_, Run returns before sem_ is posted.
    if (shutdown_) return;
    running_ = true;
  }
  {
    CAutoLock guard(settings_lock_);
    loggers_[0].enable = true;
  }
  SubmitStartLines();
  // Posted only after the start lines are queued, so lines that Start's caller submits afterwards
  // come after them.
  sem_.Post();

  char line[kLineBufferSize];
  // The lines written to each logger's file since its last flush; an empty queue flushes only the
  // files that have some.
  uint64_t pending[LOGGER_MAX] = {};
  for (;;) {
    std::unique_ptr<LogData> data;
    {
      CAutoLock guard(queue_lock_);
      if (!queue_.empty()) {
        data = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (!data) {
      for (int id = 0; id < LOGGER_MAX; ++id) {
        if (pending[id] == 0) continue;
        if (loggers_[id].file != nullptr) fflush(loggers_[id].file);
        pending[id] = 0;
      }
      {
        CAutoLock guard(queue_lock_);
        // Ends only after Stop has cleared running_ and the queue is empty, so lines queued before
        // Stop are still written.
        if (!running_ && queue_.empty()) break;
      }
      wake_.Wait(kPollMs);
      continue;
    }
    // Counted before WriteData, so LinesWaiting also drops for lines that are filtered out or fail
    // to write.
    ++lines_taken_;
    WriteData(*data, line, sizeof(line), pending);
  }
  CloseFiles();
}

void CLogerManager::SubmitStartLines() {
  Submit(0, LOG_LEVEL_ALARM,
         "-----------------  log4z thread started!   ----------------------------");
  for (int id = 0; id < LOGGER_MAX; ++id) {
    std::string text;
    {
      CAutoLock guard(settings_lock_);
      const LoggerRecord& record = loggers_[id];
      if (!record.enable) continue;
      text = " logger id=" + std::to_string(id) + " path=" + record.path + " name=" + record.name +
             " level=" + std::to_string(record.level) +
             " display=" + std::to_string(record.display ? 1 : 0);
    }
    Submit(0, LOG_LEVEL_ALARM, text.c_str());
  }
}

void CLogerManager::WriteData(const LogData& data, char* line, size_t line_size,
                              uint64_t* pending) {
  // The settings are copied under settings_lock_, so the rest runs without that lock; a disabled
  // logger or a line below the logger's level is dropped here.
  const Settings settings = SettingsOf(data.id);
  if (!settings.enable || data.level < settings.level) return;
  LoggerRecord& record = loggers_[data.id];

  const tm now = LocalTime(data.time);
  const tm opened = LocalTime(record.file_time);
  // A file opened at 23:59:59 and a line stamped 00:00:01 the next day differ in tm_yday, so the
  // line starts a new file.
  const bool new_day = now.tm_year != opened.tm_year || now.tm_yday != opened.tm_yday;
  // Computed in 64 bits: a limit of 4096 MB or more must not wrap to a tiny one.
  const bool limited = settings.limitsize >= 0;
  // With limitsize 100, the limit is crossed once written exceeds 104,857,600 bytes; the check
  // comes before the write, so a file can pass the limit by one line.
  const bool over =
      limited && record.written > static_cast<uint64_t>(settings.limitsize) * kMegabyte;
  if (record.file == nullptr || new_day || over) {
    if (new_day) {
      record.file_index = 0;
      record.written = 0;
    } else if (over) {
      ++record.file_index;
      record.written = 0;
    }
    // Set before opening, because OpenLogger takes the file's date and month folder from
    // file_time.
    record.file_time = data.time;
    if (!OpenLogger(data.id, settings)) {
      {
        CAutoLock guard(settings_lock_);
        // Disabling the logger drops its later lines instead of retrying the open for each one.
        loggers_[data.id].enable = false;
      }
      PrintError("log4z: Run can not update file, open file false! \r\n");
      return;
    }
  }

  int length = snprintf(line, line_size, "%d-%02d-%02d %02d:%02d:%02d.%03d %s %s \r\n",
                        now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                        now.tm_sec, data.precise, kLog4zLevelNames[data.level], data.content);
  if (length < 0) return;
  // snprintf returns the length it wanted, so an overlong line is cut to what the buffer holds.
  if (static_cast<size_t>(length) >= line_size) length = static_cast<int>(line_size - 1);
  const size_t done = fwrite(line, 1, static_cast<size_t>(length), record.file);
  record.written += done;
  bytes_written_ += done;
  if (done != static_cast<size_t>(length)) {
    // The next line reopens the file.
    fclose(record.file);
    // Clearing file makes the next line of this logger reopen the file.
    record.file = nullptr;
    return;
  }
  ++pending[data.id];
  ++lines_written_;
}

bool CLogerManager::OpenLogger(int id, const Settings& settings) {
  if (!ValidId(id) || !settings.known) {
    PrintError("log4z: OpenLogger can not open, invalide logger id! \r\n");
    return false;
  }
  LoggerRecord& record = loggers_[id];
  if (record.file != nullptr) {
    fclose(record.file);
    record.file = nullptr;
  }
  // The file is path, then "YYYY_MM/" when monthdir is set, then name followed by
  // "_YYYY_MM_DD.log", all taken from file_time.
  const tm opened = LocalTime(record.file_time);
  char part[64];
  std::string dir = settings.path;
  if (settings.monthdir) {
    snprintf(part, sizeof(part), "%04d_%02d/", opened.tm_year + 1900, opened.tm_mon + 1);
    dir += part;
  }
  // A folder that cannot be made shows up as a failed open below.
  Log4zCreateDirs(dir);
  snprintf(part, sizeof(part), "_%04d_%02d_%02d.log", opened.tm_year + 1900, opened.tm_mon + 1,
           opened.tm_mday);
  const std::string file = dir + settings.name + part;
  record.file = OpenForAppending(file);
  return record.file != nullptr;
}

void CLogerManager::CloseFiles() {
  // Held because enable is cleared here and other threads read it.
  CAutoLock guard(settings_lock_);
  for (LoggerRecord& record : loggers_) {
    if (record.file != nullptr) {
      fclose(record.file);
      record.file = nullptr;
    }
    record.enable = false;
  }
}
