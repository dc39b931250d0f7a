// Engine trace: leveled diagnostic records of the engine, filtered by a process-wide bit mask
// and routed to the SDK log (module tag "mmpc_rte").
//
// A record passes when its level shares a bit with the filter. Passing records are logged at
// error severity for 0x0008 and 0x0004, warning for 0x0002, info for 0x1000 and the lowest
// severity for every other level (the stream-analysis records, 0x4000, included).
// Threads: any thread.
#pragma once

#include <cstdint>

#include "mmpcommon/sdk_log.h"

namespace engine {

enum TraceLevel : uint32_t {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceTerseInfo = 0x2000,
  kTraceStreamAnalysis = 0x4000,  // the send-side stream-analysis records
  kTraceAll = 0xffff,
};

// The filter with the diagnosis marker present, and without it.
constexpr uint32_t kTraceFilterDiagnosis = kTraceStreamAnalysis | kTraceError;  // 0x4004
constexpr uint32_t kTraceFilterDefault = kTraceError;                           // 0x0004

void SetTraceFilter(uint32_t filter);
uint32_t TraceFilter();
inline bool TraceEnabled(uint32_t level) {
  return (level & TraceFilter()) != 0;
}
// The SDK log severity a passing record is written with.
int TraceSeverity(uint32_t level);

// Formats (bounded) and logs one record when `level` passes the filter.
void TraceRecord(uint32_t level, const LogContext* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace engine

// VIE_TRACE(engine::kTraceError, "text %d", value);
#define VIE_TRACE(level, ...)                                                                   \
  do {                                                                                          \
    if (::engine::TraceEnabled(level)) {                                                        \
      static const LogContext vie_trace_context_ = {1, __LINE__, __FILE__, __PRETTY_FUNCTION__, \
                                                    "mmpc_rte"};                                \
      ::engine::TraceRecord((level), &vie_trace_context_, __VA_ARGS__);                         \
    }                                                                                           \
  } while (0)
