/*
 * Keeps the process-wide trace filter in an atomic and formats each passing record into a fixed
 * stack buffer before handing it to the SDK log, with a severity taken from the level bits.
 */
#include "engine/video_engine/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace engine {

namespace {
std::atomic<uint32_t> g_trace_filter{kTraceFilterDefault};
constexpr size_t kMaxRecord = 1024;  // longer records are cut
}  // namespace

void SetTraceFilter(uint32_t filter) {
  g_trace_filter.store(filter);
}
uint32_t TraceFilter() {
  return g_trace_filter.load();
}

int TraceSeverity(uint32_t level) {
  // Checks run from most to least severe, so a level carrying both the error and warning bits is
  // logged as an error.
  if (level & (kTraceCritical | kTraceError)) return kSdkLogError;
  if (level & kTraceWarning) return kSdkLogWarning;
  if (level & kTraceInfo) return kSdkLogInfo;
  return kSdkLogDebug;
}

void TraceRecord(uint32_t level, const LogContext* context, const char* format, ...) {
  if (!TraceEnabled(level)) return;
  char buffer[kMaxRecord];
  va_list args;
  va_start(args, format);
  // Longer output is truncated to 1023 characters plus the terminator; n is the untruncated length
  // and is only checked for an encoding error.
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) return;
  LogMessage(TraceSeverity(level), context, std::string(buffer));
}

}  // namespace engine
