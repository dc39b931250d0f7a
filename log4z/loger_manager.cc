/*
 * Implements the manager behind ILog4zManager as a fixed table of logger records under
 * settings_lock_ and a LogData queue under queue_lock_, which also guards running_ and shutdown_.
 * Submit checks the logger's settings, stamps and copies the text, echoes it on the calling thread
 * and appends it to the queue. Start and StopWorker are serialized by start_stop_mutex_; they
 * create the semaphores and thread, or clear running_, post wake_ and join. SettingsOf hands out a
 * copy of one record so it can be read unlocked.
 */
#include "log4z/loger_manager.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "log4z/config_parser.h"
#include "log4z/log4z_paths.h"
#include "log4z/log_levels.h"

namespace {

constexpr int kStartWaitMs = 3000;
constexpr int kSemMax = 64;

// Its keys are commented out with '#', so parsing it yields only a FileConfig section with default
// values; "limit" is not a key the parser knows.
const char kDefaultConfigText[] =
    "[FileConfig]\n#path=./log/\n#level=DEBUG\n#display=true\n#monthdir=false\n#limit=100\n";

bool ValidLevel(int level) {
  return level >= LOG_LEVEL_DEBUG && level <= LOG_LEVEL_FATAL;
}

// A failed conversion gives an all-zero tm, which Echo prints as year 1900, month 1, day 0.
tm LocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local;
  if (localtime_r(&t, &local) == nullptr) memset(&local, 0, sizeof(local));
  return local;
}

std::string PidText(int pid) {
  char text[16];
  snprintf(text, sizeof(text), "%06d", pid);
  return text;
}

// Copies at most LOG4Z_LOG_BUF_SIZE - 1 bytes, backing off to the start of a UTF-8 character so
// a cut never leaves half a character in the file.
void CopyText(const char* text, char* out) {
  // strnlen stops at LOG4Z_LOG_BUF_SIZE, so reaching it means the text is at least that long.
  // Example: for a three-byte character at 2045..2047, keep walks back from 2047 to 2045, the lead
  // byte is 2 back, and n becomes 2045.
  size_t n = strnlen(text, LOG4Z_LOG_BUF_SIZE);
  if (n >= LOG4Z_LOG_BUF_SIZE) {
    n = LOG4Z_LOG_BUF_SIZE - 1;
    size_t keep = n;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    // Only a genuine multi-byte character is backed off; stray continuation bytes stay cut as is.
    if (keep > 0 && n - keep < 4 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0xC0) {
      n = keep;
    }
  }
  memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

Log4zEnv SystemLog4zEnv(Log4zConsole* console) {
  Log4zEnv env;
  env.now_ms = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  };
  env.console = console;
  env.exe_name = Log4zExecutableName();
  env.pid = static_cast<int>(getpid());
  env.default_path = Log4zDefaultLogDir();
  return env;
}

// A missing console is replaced by an owned stdout console, and a missing clock by the system
// clock. Logger 0 is registered under "Main" so a [main] section updates it, and last_id_ 0 makes
// the first new logger id 1.
CLogerManager::CLogerManager(Log4zEnv env) : env_(std::move(env)), console_(env_.console) {
  if (console_ == nullptr) {
    own_console_.reset(new Log4zConsole(STDOUT_FILENO));
    console_ = own_console_.get();
  }
  if (!env_.now_ms) env_.now_ms = SystemLog4zEnv(console_).now_ms;
  for (LoggerRecord& record : loggers_) record.path = env_.default_path;
  loggers_[0].name = env_.exe_name;
  loggers_[0].pid = PidText(env_.pid);
  ids_["Main"] = 0;
  last_id_ = 0;
}

CLogerManager::~CLogerManager() {
  {
    // shutdown_ is set under the queue lock first so any later Start is refused; files are closed
    // only after Join has returned.
    CAutoLock guard(queue_lock_);
    shutdown_ = true;
  }
  StopWorker();
  Join();  // a worker whose start timed out ends at once (shutdown_)
  CloseFiles();
}

const char* CLogerManager::DefaultConfigText() {
  return kDefaultConfigText;
}

// config_file_ is stored before parsing, so a file that cannot be opened still uses up the single
// call. A null or empty name leaves config_file_ empty, and another call is then accepted.
bool CLogerManager::Config(const char* config_file) {
  const std::string file = config_file != nullptr ? config_file : "";
  {
    CAutoLock guard(settings_lock_);
    if (!config_file_.empty()) {
      console_->Print("log4z configure error: too many too call Config. the old config file=" +
                      config_file_ + ", the new config file=" + file + "\n");
      return false;
    }
    config_file_ = file;
  }
  // Sections arrive in ascending name order, so fresh [b] and [a] sections give a id 1 and b id 2,
  // while [Main] updates logger 0.
  for (const auto& entry : ParseLog4zConfig(file, env_.default_path, console_)) {
    const LoggerConfig& c = entry.second;
    CreateLogger(c.name.c_str(), c.path.c_str(), c.level, c.display, c.monthdir, c.limitsize);
  }
  return true;
}

// Only names that already have an id are touched; new sections and paths are ignored. SetLimitSize
// turns 0 into no limit, so limitsize=0 read here means unlimited, while the same line through
// Config gave 4000.
bool CLogerManager::ReloadConfig() {
  std::string file;
  {
    CAutoLock guard(settings_lock_);
    file = config_file_;
  }
  if (file.empty()) return false;
  for (const auto& entry : ParseLog4zConfig(file, env_.default_path, console_)) {
    const int id = LoggerIdByName(entry.first.c_str());
    if (id < 0) continue;
    const LoggerConfig& c = entry.second;
    SetDisplay(id, c.display);
    SetLevel(id, c.level);
    SetMonthDir(id, c.monthdir);
    SetLimitSize(id, c.limitsize);
  }
  return true;
}

int CLogerManager::CreateLogger(const char* name, const char* path, int level, bool display,
                                bool monthdir, int limitsize) {
  if (name == nullptr || name[0] == '\0') {
    PrintError("log4z: create logger error, name is empty ! \r\n");
    return -1;
  }
  // The path is fixed before the lock is taken; an empty or blank path becomes "" and leaves the
  // record's path unchanged.
  const std::string fixed_path = Log4zFixPath(path != nullptr ? path : "");
  CAutoLock guard(settings_lock_);
  int id;
  auto known = ids_.find(name);
  if (known != ids_.end()) {
    id = known->second;
  } else {
    // Ids are handed out in sequence and never reused: with last_id_ 9 the next new name would get
    // 10 and is refused.
    id = last_id_ + 1;
    if (id >= LOGGER_MAX) {
      PrintError(
          "log4z: CreateLogger can not create|writeover, because loggerid need < LOGGER_MAX! "
          "\r\n");
      return -1;
    }
    last_id_ = id;
    ids_[name] = id;
  }
  LoggerRecord& record = loggers_[id];
  if (!fixed_path.empty()) record.path = fixed_path;
  if (id > 0) record.name = name;
  record.pid = PidText(env_.pid);
  record.level = level;
  record.display = display;
  record.monthdir = monthdir;
  record.enable = true;
  record.limitsize = limitsize == 0 ? 4000 : limitsize;
  return id;
}

int CLogerManager::LoggerIdByName(const char* name) {
  if (name == nullptr) return -1;
  CAutoLock guard(settings_lock_);
  auto known = ids_.find(name);
  return known == ids_.end() ? -1 : known->second;
}

bool CLogerManager::SetLevel(int id, int level) {
  if (!ValidId(id) || !ValidLevel(level)) return false;
  CAutoLock guard(settings_lock_);
  loggers_[id].level = level;
  return true;
}

bool CLogerManager::SetDisplay(int id, bool enable) {
  if (!ValidId(id)) return false;
  CAutoLock guard(settings_lock_);
  loggers_[id].display = enable;
  return true;
}

bool CLogerManager::SetMonthDir(int id, bool enable) {
  if (!ValidId(id)) return false;
  CAutoLock guard(settings_lock_);
  loggers_[id].monthdir = enable;
  return true;
}

bool CLogerManager::SetLimitSize(int id, int megabytes) {
  if (!ValidId(id)) return false;
  CAutoLock guard(settings_lock_);
  loggers_[id].limitsize = megabytes == 0 ? -1 : megabytes;
  return true;
}

int CLogerManager::ActiveLoggers() {
  CAutoLock guard(settings_lock_);
  int active = 0;
  for (const LoggerRecord& record : loggers_) active += record.enable ? 1 : 0;
  return active;
}

// Start is refused while the worker is running or once the destructor has set shutdown_. The
// result is whether sem_ was signalled within kStartWaitMs after the thread was created.
bool CLogerManager::Start() {
  std::lock_guard<std::mutex> serial(start_stop_mutex_);
  {
    CAutoLock guard(queue_lock_);
    if (running_ || shutdown_) return false;
  }
  // A worker whose earlier start timed out and that never ran is collected first.
  Join();
  sem_.Create(0, kSemMax);
  wake_.Create(0, kSemMax);
  if (!CThread::Start()) {
    PrintError("log4z: create log4z thread error! \r\n");
    return false;
  }
  return sem_.Wait(kStartWaitMs);
}

bool CLogerManager::Stop() {
  return StopWorker();
}

// Clearing running_ under queue_lock_ makes every later Submit refuse its line; a second call
// finds running_ false and returns false.
bool CLogerManager::StopWorker() {
  std::lock_guard<std::mutex> serial(start_stop_mutex_);
  {
    CAutoLock guard(queue_lock_);
    if (!running_) return false;
    running_ = false;
  }
  wake_.Post();
  Join();
  return true;
}

bool CLogerManager::Submit(int id, int level, const char* text) {
  if (!ValidId(id) || !ValidLevel(level) || text == nullptr) return false;
  {
    CAutoLock guard(queue_lock_);
    if (!running_) return false;
  }
  bool display;
  {
    CAutoLock guard(settings_lock_);
    const LoggerRecord& record = loggers_[id];
    if (!record.enable) return false;
    // Example: a logger at level 2 given an info line (1) returns true, with nothing echoed or
    // queued.
    if (level < record.level) return true;
    display = record.display;
  }
  std::unique_ptr<LogData> data(new LogData);
  // The milliseconds are split into seconds and a remainder: 5123 gives time 5 and precise 123.
  const int64_t now = env_.now_ms();
  data->id = id;
  data->level = level;
  data->time = now / 1000;
  data->precise = static_cast<int>(now % 1000);
  CopyText(text, data->content);
  // The echo runs outside both locks and before the running_ check below, so a line can reach the
  // console and still be refused.
  if (display) Echo(*data);

  CAutoLock guard(queue_lock_);
  // Checked again under the lock: a line queued after the worker saw its last one would be lost.
  if (!running_) return false;
  queue_.push_back(std::move(data));
  ++lines_submitted_;
  return true;
}

void CLogerManager::Echo(const LogData& data) {
  const tm local = LocalTime(data.time);
  char head[64];
  snprintf(head, sizeof(head), "%d-%02d-%02d %02d:%02d:%02d.%03d %s ", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, data.precise,
           kLog4zLevelNames[data.level]);
  // The head holds the date, the time with milliseconds and the level name. The line ends with "
  // \r\n" and takes the level's colour.
  console_->Print(std::string(head) + data.content + " \r\n", kLog4zLevelColours[data.level]);
}

// The record is copied under the lock so the caller can use it unlocked; known is true for ids up
// to last_id_, logger 0 included.
CLogerManager::Settings CLogerManager::SettingsOf(int id) {
  CAutoLock guard(settings_lock_);
  const LoggerRecord& record = loggers_[id];
  Settings settings;
  settings.name = record.name;
  settings.path = record.path;
  settings.level = record.level;
  settings.monthdir = record.monthdir;
  settings.limitsize = record.limitsize;
  settings.enable = record.enable;
  settings.known = id <= last_id_;
  return settings;
}
