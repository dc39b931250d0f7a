/*
 * Keeps one failure record for the process behind a mutex. Each new failure replaces the previous
 * one, and readers get a copy.
 */
#include "platform/capture_failure.h"

#include <mutex>

#include "mmpcommon/sdk_log.h"

namespace {

// Function-local statics are built on first use, so calls made during static initialization still
// find them.
std::mutex& RecordLock() {
  static std::mutex lock;
  return lock;
}

CaptureFailureRecord& Record() {
  static CaptureFailureRecord record;
  return record;
}

}  // namespace

void RecordCaptureFailure(CaptureFailure failure, const std::string& message) {
  SDK_LOG_ERR("screen capture: %s", message.c_str());
  std::lock_guard<std::mutex> hold(RecordLock());
  Record() = CaptureFailureRecord{failure, message};
}

CaptureFailureRecord LastCaptureFailure() {
  std::lock_guard<std::mutex> hold(RecordLock());
  return Record();
}

void ClearCaptureFailure() {
  std::lock_guard<std::mutex> hold(RecordLock());
  Record() = CaptureFailureRecord{};
}
