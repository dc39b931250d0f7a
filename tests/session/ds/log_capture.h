// LogCapture: collects the SDK log's formatted lines while it exists (one at a time).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mmpcommon/sdk_log.h"

namespace session_test {

// The line list, its mutex and the hook are all process-wide. Two captures alive at once would
// share lines, and the first one destroyed would unhook both.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
    SetSdkLogHandlerHookForTest(&LogCapture::Hook);
  }
  // Only the hook is cleared; the lines stay until the next capture is built.
  ~LogCapture() { SetSdkLogHandlerHookForTest(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy, so callers iterate without the lock while Hook keeps appending.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }
  // Lines that contain `text`.
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  bool Has(const std::string& text) { return Count(text) > 0; }
  // The first line containing `text`, or empty.
  std::string Find(const std::string& text) {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return line;
    return std::string();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
  }

 private:
  static void Hook(const std::string& line) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(line);
  }
  // Function-local statics are built on first use, so Hook works no matter when the first line
  // arrives.
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

}  // namespace session_test
