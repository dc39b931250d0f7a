// CPU load of the whole system for the coding module's CPU brake.
//
// CpuTimesSource is the sampler interface: it reports the processor count and the busy and total
// processor time summed over all processors (any one unit). ProcStatCpuTimes reads them from
// /proc/stat; tests give their own loads. CpuLoadSampler turns two readings into a load L
// (0 .. processor count) and reuses a reading younger than 950 ms.
// Not thread-safe: the coding module's periodic processing owns it.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class CpuTimesSource {
 public:
  virtual ~CpuTimesSource() = default;
  virtual int NumberOfProcessors() = 0;
  // False when the times cannot be read.
  virtual bool ReadTimes(uint64_t* busy, uint64_t* total) = 0;
};

class ProcStatCpuTimes : public CpuTimesSource {
 public:
  explicit ProcStatCpuTimes(std::string path = "/proc/stat") : path_(std::move(path)) {}
  int NumberOfProcessors() override;
  bool ReadTimes(uint64_t* busy, uint64_t* total) override;

  // Parses the first line of /proc/stat text ("cpu  user nice system idle iowait irq softirq
  // steal ..."): idle and iowait are idle time, the rest of the first eight fields busy.
  static bool ParseCpuLine(const std::string& line, uint64_t* busy, uint64_t* total);

 private:
  std::string path_;
};

class CpuLoadSampler {
 public:
  static constexpr int64_t kCacheMs = 950;

  // `source` must outlive the sampler.
  explicit CpuLoadSampler(CpuTimesSource* source) : source_(source) {}

  // Takes the processor count and a first reading.
  void Init(int64_t now_ms);
  int processors() const { return processors_; }
  // Load since the previous reading times the processor count, capped at the count; 0 when the
  // times cannot be read or before Init.
  float GetSystemLoad(int64_t now_ms);

 private:
  CpuTimesSource* source_;
  bool initialized_ = false;
  int processors_ = 1;
  int64_t last_sample_ms_ = 0;
  uint64_t prev_busy_ = 0;
  uint64_t prev_total_ = 0;
  float last_load_ = 0.0f;
};

}  // namespace engine
