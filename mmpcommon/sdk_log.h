// SdkLog: the projection client's file logger.
//
// Every log call carries a level, a context (source file, line, full function signature, module
// tag) and a printf-style message. Lines below the minimum level (1) are dropped at the cost of one
// comparison; the rest are formatted on the calling thread and handed to the output handler:
// standard error until OpenSdkLog succeeds, the size-limited, rotated log file afterwards.
//
// Threads: every function here may be called from any thread. Formatting runs on the caller;
// writing and rotation are serialized by the log file's lock.
//
// Use the macros at the bottom; each log call is one line:
//   SDK_LOG_INFO("connect ds server faild");                 // no module tag
//   SDK_LOGT_ERR("mmpc_gpb", "msg decoder error,msg_type:%d", type);
// Outside text is always an argument ("%s"), never the format string.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

enum SdkLogLevel {
  kSdkLogVerbose = 0,
  kSdkLogDebug = 1,
  kSdkLogInfo = 2,
  kSdkLogWarning = 3,
  kSdkLogError = 4,
  kSdkLogCritical = 5,
  kSdkLogFatal = 6,
};

// Lines whose level is below this are dropped; fixed for the whole run.
constexpr int kSdkLogMinLevel = kSdkLogDebug;

// Static description of one log call site. All texts are static.
struct LogContext {
  int version;           // always 1
  int line;              // source line of the call
  const char* file;      // source path as compiled
  const char* function;  // full signature (__PRETTY_FUNCTION__), or null
  const char* category;  // module tag ("mmpc_session", "mmpc_gpb", "mmpc_rte") or null
};

void LogInfo(const LogContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void LogWarning(const LogContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void LogError(const LogContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Any level (the engine's debug-level trace records use kSdkLogDebug).
void LogAtLevel(int level, const LogContext* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Hands an already formatted message on, as the functions above do after formatting.
void LogMessage(int level, const LogContext* context, const std::string& message);

// Stream-style form used by the video engine: pieces are appended and the finished text is
// logged at `level` when the stream is destroyed.
class LogStream {
 public:
  LogStream(int level, const LogContext& context) : level_(level), context_(context) {}
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  template <typename T>
  LogStream& operator<<(const T& value) {
    if (level_ >= kSdkLogMinLevel) stream_ << value;
    return *this;
  }

 private:
  int level_;
  LogContext context_;
  std::ostringstream stream_;
};

// Opens the log file (appending, created when missing, its folder created 0700 when missing,
// the file 0600) and makes the file handler the output. When a file is already open nothing
// changes: the same path answers true, another path false. Returns whether the file handler is
// now the output. `mirror` would copy lines to a debugger channel; there is none here.
bool OpenSdkLog(const char* path, uint64_t max_bytes, bool mirror);

// Back to standard error, closing the file (tests; process exit does the same).
void CloseSdkLog();

// Signature cleaning used in the line suffix:
// "int TcpClient::SendData(const char*, int)" -> "TcpClient::SendData".
std::string CleanFunctionName(const char* signature);

// Formats one line exactly as written (time stamp, level field, category, pid, thread,
// message, file suffix, line feed). Exposed for tests.
std::string FormatLogLine(int level, const LogContext* context, const std::string& message);

// Tests only: `hook` sees every formatted line inside the output handler (null removes it).
void SetSdkLogHandlerHookForTest(void (*hook)(const std::string& line));

// The runtime's diagnostic channel: formatted as "[%s:%-4d]" + text, then discarded (its switch
// is off). Returns the formatted text so tests can see it.
std::string DiagnosticMessage(const char* tag, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define SDK_LOG_CONTEXT_(tag) \
  static const LogContext sdk_log_context_ = {1, __LINE__, __FILE__, __PRETTY_FUNCTION__, tag}

#define SDK_LOGT(level, tag, ...)                          \
  do {                                                     \
    if ((level) >= kSdkLogMinLevel) {                      \
      SDK_LOG_CONTEXT_(tag);                               \
      LogAtLevel((level), &sdk_log_context_, __VA_ARGS__); \
    }                                                      \
  } while (0)

// With a module tag.
#define SDK_LOGT_DBG(tag, ...) SDK_LOGT(kSdkLogDebug, tag, __VA_ARGS__)
#define SDK_LOGT_INFO(tag, ...) SDK_LOGT(kSdkLogInfo, tag, __VA_ARGS__)
#define SDK_LOGT_WARN(tag, ...) SDK_LOGT(kSdkLogWarning, tag, __VA_ARGS__)
#define SDK_LOGT_ERR(tag, ...) SDK_LOGT(kSdkLogError, tag, __VA_ARGS__)

// Without a module tag (runtime, facade, channels, link codes, desktop capture proxy).
#define SDK_LOG_INFO(...) SDK_LOGT(kSdkLogInfo, nullptr, __VA_ARGS__)
#define SDK_LOG_WARN(...) SDK_LOGT(kSdkLogWarning, nullptr, __VA_ARGS__)
#define SDK_LOG_ERR(...) SDK_LOGT(kSdkLogError, nullptr, __VA_ARGS__)

// Stream form: SDK_LOG_STREAM(kSdkLogInfo, "mmpc_rte") << "text " << value;
#define SDK_LOG_STREAM(level, tag) \
  LogStream((level), LogContext{1, __LINE__, __FILE__, __PRETTY_FUNCTION__, tag})
