// log4z: the interface side's asynchronous, leveled, per-day file logger.
//
// Callers submit one line of text with a logger id and a level. The submitting thread echoes it at
// once to the console (in the level's colour) when the logger's display switch is on; the worker
// thread writes it, time-stamped, to the logger's file for that day:
//   <path>[<yyyy>_<mm>/]<name>_<yyyy>_<mm>_<dd>.log
// Up to LOGGER_MAX loggers exist; logger 0, the main logger, is named after the executable and
// writes into the log folder (LUMACAST_LOG_DIR, else $XDG_STATE_HOME/lumacast/log/, else
// ~/.local/state/lumacast/log/).
//
// Threads: every operation may be called from any thread. Start and Stop are serialized with each
// other. Only the worker touches the log files.
#pragma once

#include <cstdint>

constexpr int LOGGER_MAX = 10;
constexpr int LOG4Z_MAIN_LOGGER_ID = 0;
// A submitted text keeps at most LOG4Z_LOG_BUF_SIZE - 1 bytes.
constexpr int LOG4Z_LOG_BUF_SIZE = 2048;

enum ENUM_LOG_LEVEL {
  LOG_LEVEL_DEBUG = 0,
  LOG_LEVEL_INFO = 1,
  LOG_LEVEL_WARN = 2,
  LOG_LEVEL_ERROR = 3,
  LOG_LEVEL_ALARM = 4,
  LOG_LEVEL_FATAL = 5,
};

class ILog4zManager {
 public:
  virtual ~ILog4zManager() = default;

  // A sample configuration file.
  virtual const char* DefaultConfigText() = 0;
  // Reads a configuration file once (a second call is refused) and creates a logger for each of
  // its sections, in ascending order of section name. A file that cannot be read configures
  // nothing.
  virtual bool Config(const char* config_file) = 0;
  // Creates (or, for a known name, updates) a logger and enables it. An empty path keeps the
  // logger's path; `limitsize` is in megabytes, 0 meaning 4000, negative meaning no limit.
  // Returns its id, or -1.
  virtual int CreateLogger(const char* name, const char* path, int level, bool display,
                           bool monthdir, int limitsize) = 0;
  // Starts the worker and waits up to 3000 ms for it; false when already running or on failure.
  virtual bool Start() = 0;
  // Writes every line still queued, then ends the worker; false when not running.
  virtual bool Stop() = 0;
  virtual int LoggerIdByName(const char* name) = 0;
  // False when the id is unknown, the level invalid, the logger disabled or the manager stopped;
  // true (and nothing written) when `level` is below the logger's level.
  virtual bool Submit(int id, int level, const char* text) = 0;
  virtual bool SetLevel(int id, int level) = 0;
  virtual bool SetDisplay(int id, bool enable) = 0;
  virtual bool SetMonthDir(int id, bool enable) = 0;
  // Megabytes; 0 (and any negative value) means no limit.
  virtual bool SetLimitSize(int id, int megabytes) = 0;
  // Reads the configuration file of Config again and applies display, level, month folders and
  // size limit to the loggers it names; false when Config was never called.
  virtual bool ReloadConfig() = 0;
  virtual uint64_t LinesWritten() = 0;
  virtual uint64_t BytesWritten() = 0;
  virtual uint64_t LinesWaiting() = 0;
  virtual int ActiveLoggers() = 0;

  // The process-wide manager, created on first use and destroyed at process exit (which writes
  // every line still queued).
  static ILog4zManager* Instance();
};
