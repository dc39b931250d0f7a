// Shared pieces of the engine tests: a callback that records what the engine reports, settings
// builders, and counters of the process's threads, descriptors and heap.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "session/ds/ip2p_ds_client_session_cb.h"
#include "session/ds/p2p_ds_client_session.h"
#include "session/ds/p2p_ds_client_settings.h"
#include "tests/session/ds/fake_box.h"
#include "tests/sanitizer_threads.h"

namespace session_test {

// What the engine reported, in order, as short texts ("accept", "reject 7", "busy", "stop",
// "command 1"), each with the thread it came on.
class RecordingCallback : public IP2PDsClientSessionCb {
 public:
  void onAcceptStartProjection() override { Add("accept"); }
  void onRejectProjection(int reason) override { Add("reject " + std::to_string(reason)); }
  void onPeerBusy() override { Add("busy"); }
  void onStopProjectionRequest() override { Add("stop"); }
  void onNoStreamProjectionCommandResponse(int command) override {
    Add("command " + std::to_string(command));
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int Count(const std::string& event) {
    int n = 0;
    for (const std::string& e : events()) n += e == event ? 1 : 0;
    return n;
  }
  bool WaitForEvent(const std::string& event, int timeout_ms = 5000) {
    return WaitFor([&] { return Count(event) > 0; }, timeout_ms);
  }
  // Elapsed time from Mark() to the first `event` after it, or -1.
  void Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    mark_ = std::chrono::steady_clock::now();
  }
  double MsSinceMark(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == event && times_[i] >= mark_)
        return std::chrono::duration<double, std::milli>(times_[i] - mark_).count();
    return -1;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    times_.clear();
  }
  // Names of the threads the callbacks came on.
  std::vector<std::string> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  void Add(const std::string& event) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    times_.push_back(std::chrono::steady_clock::now());
    threads_.push_back(name);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::vector<std::string> threads_;
  std::chrono::steady_clock::time_point mark_;
};

// Settings for boxes addressed directly.
inline P2PDsClientSettings DesktopTo(const std::vector<std::string>& boxes, int video_mode = 1) {
  P2PDsClientSettings s;
  s.use_ip_address = true;
  s.link_num = static_cast<int>(boxes.size());
  for (size_t i = 0; i < boxes.size() && i < 2; ++i) SetFieldText(s.verf_codes[i], boxes[i]);
  s.video_mode = video_mode;
  return s;
}

inline P2PDsClientSettings DocumentTo(const std::vector<std::string>& boxes) {
  P2PDsClientSettings s = DesktopTo(boxes);
  s.projection_mode = 1;
  for (size_t i = 0; i < boxes.size() && i < 2; ++i)
    SetFieldText(s.file_urls[i], "https://view.example/doc?viewToken=token" + std::to_string(i));
  SetFieldText(s.file_suffix, "pptx");
  return s;
}

// Calls `fn` with the name of every entry of a folder but "." and "..".
template <typename Fn>
void ForEachEntry(const char* dir, Fn fn) {
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') fn(std::string(e->d_name));
    closedir(d);
  }
}
inline int CountEntries(const char* dir) {
  int n = 0;
  ForEachEntry(dir, [&](const std::string&) { ++n; });
  return n;
}
inline int ThreadCount() {
  StartSanitizerThreads();
  return CountEntries("/proc/self/task");
}
inline int OpenDescriptors() { return CountEntries("/proc/self/fd"); }

// The names of the process's threads, for messages.
inline std::string ThreadNames() {
  std::string names;
  ForEachEntry("/proc/self/task", [&](const std::string& task) {
    if (FILE* f = fopen(("/proc/self/task/" + task + "/comm").c_str(), "r")) {
      char name[64] = {};
      if (fgets(name, sizeof(name), f)) names += std::string(name, strcspn(name, "\n")) + ",";
      fclose(f);
    }
  });
  return names;
}
// What the process's descriptors point at, for messages.
inline std::string DescriptorTargets() {
  std::string targets;
  ForEachEntry("/proc/self/fd", [&](const std::string& fd) {
    char target[256] = {};
    if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target) - 1) > 0)
      targets += fd + "=" + target + ",";
  });
  return targets;
}

// Heap bytes in use (arena and mmapped chunks); 0 under sanitizers, whose allocator glibc does
// not see.
inline size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 0;
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The engine's options for tests: a shortened clock and a quick give-up of broken connections.
// The interface-thread operations wait for their work to be done, so that a test can check what
// a stop did once it returns, also on a loaded machine; the product's bounded wait has tests of
// its own.
inline P2PDsClientSession::Options TestOptions(int tick_ms) {
  P2PDsClientSession::Options options;
  options.tick_ms = tick_ms;
  options.interface_wait_ms = -1;
  options.reconnect.probe_timeout_ms = 200;
  options.reconnect.retry_sleep_ms = 10;
  return options;
}

// The engine's SDK log goes to $LUMACAST_LOG_DIR when the test run gives one, else to a private
// folder made once per process.
inline std::string UseTempLogDir() {
  const char* given = getenv("LUMACAST_LOG_DIR");
  if (given != nullptr && *given != '\0') return given;
  static std::string dir = [] {
    std::string d = std::string(P_tmpdir) + "/lumacast_session_test_XXXXXX";
    if (mkdtemp(&d[0]) == nullptr) return std::string();
    return d + "/";
  }();
  setenv("LUMACAST_LOG_DIR", dir.c_str(), 1);
  return dir;
}

}  // namespace session_test
