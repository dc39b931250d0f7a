// What a soak run watches for growth in its own process: heap in use, resident memory, threads
// and open file descriptors.
#pragma once

#include <dirent.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace soak {

struct ProcessFigures {
  long heap_kb = 0;  // what the program holds from malloc, in every arena and mapped block
  long rss_kb = 0;   // resident, also counting memory malloc keeps for later
  long threads = 0;
  long fds = 0;
};

inline long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      return std::atol(line.c_str() + name.size() + 1);
    }
  }
  return -1;
}

inline ProcessFigures Measure() {
  // Free memory that glibc keeps for later is not a leak; give back what it can.
  malloc_trim(0);
  ProcessFigures f;
  const struct mallinfo2 heap = mallinfo2();
  f.heap_kb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  f.rss_kb = StatusField("VmRSS");
  f.threads = StatusField("Threads");
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++f.fds;
    closedir(dir);
    f.fds -= 3;  // ".", ".." and the directory itself
  }
  return f;
}

inline int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

}  // namespace soak
