/*
 * Derives whole-system CPU load from the aggregate "cpu" line of a /proc/stat-style file.
 * ProcStatCpuTimes reads the first line and parses it into busy and total ticks. CpuLoadSampler
 * keeps the previous pair and turns the difference between two readings into a load scaled by the
 * processor count. Init must run first: a GetSystemLoad call before it only initialises and
 * answers 0.
 */
#include "engine/video_coding/cpu_load_sampler.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace engine {

int ProcStatCpuTimes::NumberOfProcessors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on error, so the count is kept at 1 or more and callers can always divide
  // by it.
  return n > 0 ? static_cast<int>(n) : 1;
}

bool ProcStatCpuTimes::ParseCpuLine(const std::string& line, uint64_t* busy, uint64_t* total) {
  std::istringstream in(line);
  std::string name;
  in >> name;
  if (name != "cpu") return false;
  uint64_t fields[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int count = 0;
  while (count < 8 && in >> fields[count]) ++count;
  if (count < 4) return false;  // user, nice, system and idle at the least
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += fields[i];
  // fields[3] is idle and fields[4] is iowait; with only four fields read, fields[4] stays 0.
  // Example: "cpu 100 50 200 600 50" gives total 1000, idle 650 and busy 350.
  const uint64_t idle = fields[3] + fields[4];
  *total = sum;
  *busy = sum - idle;
  return true;
}

bool ProcStatCpuTimes::ReadTimes(uint64_t* busy, uint64_t* total) {
  std::ifstream file(path_);
  std::string line;
  if (!file || !std::getline(file, line)) return false;
  return ParseCpuLine(line, busy, total);
}

void CpuLoadSampler::Init(int64_t now_ms) {
  processors_ = std::max(1, source_->NumberOfProcessors());
  initialized_ = source_->ReadTimes(&prev_busy_, &prev_total_);
  last_sample_ms_ = now_ms;
  last_load_ = 0.0f;
}

float CpuLoadSampler::GetSystemLoad(int64_t now_ms) {
  if (!initialized_) {
    Init(now_ms);
    return 0.0f;
  }
  if (now_ms - last_sample_ms_ < kCacheMs) return last_load_;
  uint64_t busy = 0, total = 0;
  if (!source_->ReadTimes(&busy, &total)) {
    last_load_ = 0.0f;
    return last_load_;
  }
  last_sample_ms_ = now_ms;
  // A counter that did not grow gives a zero delta rather than an unsigned wrap-around.
  const uint64_t d_total = total > prev_total_ ? total - prev_total_ : 0;
  const uint64_t d_busy = busy > prev_busy_ ? busy - prev_busy_ : 0;
  prev_busy_ = busy;
  prev_total_ = total;
  if (d_total == 0) {
    last_load_ = 0.0f;
    return last_load_;
  }
  // Example: busy grew by 300 and total by 500 ticks on 4 processors, so the load is 300 / 500 * 4
  // = 2.4.
  const double load = static_cast<double>(d_busy) / static_cast<double>(d_total) * processors_;
  last_load_ = static_cast<float>(std::min(load, static_cast<double>(processors_)));
  return last_load_;
}

}  // namespace engine
