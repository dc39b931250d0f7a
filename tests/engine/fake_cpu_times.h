// FakeCpuTimes: processor times of a machine whose processors are busy a fixed share of the
// time, for tests of the coding module's CPU brake. Not thread-safe: the brake reads it on one
// thread.
#pragma once

#include <cstdint>

#include "engine/video_coding/cpu_load_sampler.h"

namespace engine {

class FakeCpuTimes : public CpuTimesSource {
 public:
  FakeCpuTimes(int processors, double load) : processors_(processors), load_(load) {}
  int NumberOfProcessors() override { return processors_; }
  // Each reading adds 1000 units, `load` of them busy.
  bool ReadTimes(uint64_t* busy, uint64_t* total) override {
    if (!readable) return false;
    total_ += 1000;
    busy_ += static_cast<uint64_t>(load_ * 1000);
    *busy = busy_;
    *total = total_;
    ++reads;
    return true;
  }
  void set_load(double load) { load_ = load; }
  bool readable = true;
  int reads = 0;

 private:
  int processors_;
  double load_;
  uint64_t busy_ = 0, total_ = 0;
};

}  // namespace engine
