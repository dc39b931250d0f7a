// The projection client's file logger: line formatting, the standard-error and file handlers,
// rotation into five numbered copies, and the per-thread re-entrancy guard.
#include "mmpcommon/sdk_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mmpcommon/sdk_log_dir.h"

namespace {

// One per process, created on first use. It is never destroyed so that log calls made from other
// objects' static destructors still find it; the file itself is closed at exit.
struct LogFileState {
  std::recursive_mutex lock;
  std::string path;                       // guarded by lock
  int fd = -1;                            // guarded by lock
  uint64_t max_bytes = 0;                 // guarded by lock
  bool mirror = false;                    // guarded by lock; there is no debugger channel here
  uint64_t size = 0;                      // guarded by lock
  std::atomic<bool> file_handler{false};  // output goes to the file handler
  std::atomic<void (*)(const std::string&)> handler_hook{nullptr};  // tests only
};

void CloseAtExit();

LogFileState& State() {
  static LogFileState* state = [] {
    auto* s = new LogFileState;
    std::atexit(CloseAtExit);
    return s;
  }();
  return *state;
}

void CloseAtExit() {
  CloseSdkLog();
}

// Set while the output handler runs on this thread.
thread_local bool in_handler = false;

const char* LevelField(int level) {
  switch (level) {
    case kSdkLogVerbose:
      return " VEBS";
    case kSdkLogDebug:
      return "  DBG";
    case kSdkLogInfo:
      return " INFO";
    case kSdkLogWarning:
      return " WARN";
    case kSdkLogError:
      return "  ERR";
    case kSdkLogCritical:
      return " CRIT";
    case kSdkLogFatal:
      return " FATL";
    default:
      return " UNKN";
  }
}

// Formats with printf rules into a string of exactly the needed size (measure, then format).
std::string FormatV(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list measure;
  va_copy(measure, args);
  int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), format, args);
  out.resize(static_cast<size_t>(needed));
  return out;
}

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

int OpenLogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

bool IsRegularOrMissingDir(const std::string& path, bool* exists) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *exists = false;
    return true;
  }
  *exists = true;
  return !S_ISDIR(st.st_mode);
}

// Copies `from` over `to` (the destination is deleted first). Failures are ignored by callers.
bool CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  ::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    WriteAll(out, buf, static_cast<size_t>(n));
  }
  ::close(in);
  ::close(out);
  return ok;
}

std::string RotatedName(const std::string& path, int n) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + std::to_string(n);
  }
  return path.substr(0, dot) + std::to_string(n) + path.substr(dot);
}

// Called under the lock after a line went past max_bytes.
void Rotate(LogFileState& s) {
  for (int n = 4; n >= 1; --n) {
    std::string from = RotatedName(s.path, n);
    bool exists = false;
    if (IsRegularOrMissingDir(from, &exists) && exists) CopyFile(from, RotatedName(s.path, n + 1));
  }
  CopyFile(s.path, RotatedName(s.path, 1));
  ::close(s.fd);
  s.fd = -1;
  if (::unlink(s.path.c_str()) != 0) std::fprintf(stderr, "delete log failed!\n");
  s.fd = OpenLogFile(s.path);
  s.size = 0;
}

void FileHandler(LogFileState& s, const std::string& line) {
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (auto hook = s.handler_hook.load()) hook(line);
  if (s.fd < 0) return;  // a failed reopen after rotation: lines are dropped
  WriteAll(s.fd, line.data(), line.size());
  s.size += line.size();
  if (s.size > s.max_bytes) Rotate(s);
}

void StderrHandler(LogFileState& s, const std::string& line) {
  if (auto hook = s.handler_hook.load()) hook(line);
  std::fprintf(stderr, "%s", line.c_str());
  std::fflush(stderr);
}

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

std::string FormatLogLine(int level, const LogContext* context, const std::string& message) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char head[96];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d:%03d%s[", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000), LevelField(level));
  std::string line(head);
  if (context && context->category) line += context->category;
  char ids[64];
  std::snprintf(ids, sizeof ids, " %d:0x%lx] ", static_cast<int>(::getpid()),
                static_cast<unsigned long>(::syscall(SYS_gettid)));
  line += ids;
  line += message;
  if (context && context->file) {
    line += " [";
    line += BaseName(context->file);
    line += ':';
    line += std::to_string(context->line);
    line += ':';
    line += context->function ? CleanFunctionName(context->function) : std::string("Unknown");
    line += "]\n";
  } else {
    line += '\n';
  }
  return line;
}

void LogMessage(int level, const LogContext* context, const std::string& message) {
  if (level < kSdkLogMinLevel) return;
  if (in_handler) {
    // Called from inside a handler on this thread: the bare text only, never the handler again.
    std::fprintf(stderr, "%s", message.c_str());
    return;
  }
  LogFileState& s = State();
  std::string line = FormatLogLine(level, context, message);
  in_handler = true;
  if (s.file_handler.load(std::memory_order_acquire)) {
    FileHandler(s, line);
  } else {
    StderrHandler(s, line);
  }
  in_handler = false;
}

#define SDK_LOG_FORMAT_AND_SEND(level, context, format) \
  do {                                                  \
    if ((level) < kSdkLogMinLevel) return;              \
    va_list args;                                       \
    va_start(args, format);                             \
    std::string message = FormatV(format, args);        \
    va_end(args);                                       \
    LogMessage((level), (context), message);            \
  } while (0)

void LogInfo(const LogContext* context, const char* format, ...) {
  SDK_LOG_FORMAT_AND_SEND(kSdkLogInfo, context, format);
}

void LogWarning(const LogContext* context, const char* format, ...) {
  SDK_LOG_FORMAT_AND_SEND(kSdkLogWarning, context, format);
}

void LogError(const LogContext* context, const char* format, ...) {
  SDK_LOG_FORMAT_AND_SEND(kSdkLogError, context, format);
}

void LogAtLevel(int level, const LogContext* context, const char* format, ...) {
  SDK_LOG_FORMAT_AND_SEND(level, context, format);
}

LogStream::~LogStream() {
  if (level_ >= kSdkLogMinLevel) LogMessage(level_, &context_, stream_.str());
}

bool OpenSdkLog(const char* path, uint64_t max_bytes, bool mirror) {
  if (path == nullptr || *path == '\0') return false;
  LogFileState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.fd >= 0) return s.path == path;
  std::string file(path);
  size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(file.substr(0, slash), 0700);
  int fd = OpenLogFile(file);
  if (fd < 0) return false;  // lines keep going to standard error
  off_t end = ::lseek(fd, 0, SEEK_END);
  s.path = file;
  s.fd = fd;
  s.max_bytes = max_bytes;
  s.mirror = mirror;
  s.size = end > 0 ? static_cast<uint64_t>(end) : 0;
  s.file_handler.store(true, std::memory_order_release);
  return true;
}

void CloseSdkLog() {
  LogFileState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.file_handler.store(false, std::memory_order_release);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.path.clear();
  s.size = 0;
}

void SetSdkLogHandlerHookForTest(void (*hook)(const std::string& line)) {
  State().handler_hook.store(hook);
}

std::string DiagnosticMessage(const char* tag, int line, const char* format, ...) {
  char head[160];
  std::snprintf(head, sizeof head, "[%s:%-4d]", tag ? tag : "", line);
  va_list args;
  va_start(args, format);
  std::string text = head + FormatV(format, args);
  va_end(args);
  // The diagnostic channel's switch is off: the text goes nowhere.
  return text;
}
