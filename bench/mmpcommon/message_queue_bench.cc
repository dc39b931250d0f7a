// Message queue of a busy-mode runtime Thread: how fast another thread can post, and how long a
// message waits between its post and its dispatch (median and 99th percentile).
//
//   Flood:    the benchmark thread posts a batch as fast as it can; the runtime thread drains it.
//   Isolated: one message at a time, each posted once the previous one was handled; this shows
//             the wake-up delay of a queue whose socket server cannot be woken (20 ms slices).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mmpcommon/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

class StampSink : public MessageSink {
 public:
  explicit StampSink(size_t n) : posted(n), handled(n) {}
  void OnMessage(QueuedMessage* msg) override {
    handled[msg->id] = Clock::now();
    count.fetch_add(1, std::memory_order_release);
  }
  std::vector<Clock::time_point> posted;
  std::vector<Clock::time_point> handled;
  std::atomic<size_t> count{0};
};

void ReportLatency(benchmark::State& state, const StampSink& sink, size_t n) {
  std::vector<double> us(n);
  for (size_t i = 0; i < n; ++i) {
    us[i] = std::chrono::duration<double, std::micro>(sink.handled[i] - sink.posted[i]).count();
  }
  std::sort(us.begin(), us.end());
  state.counters["latency_median_us"] = us[n / 2];
  state.counters["latency_p99_us"] = us[std::min(n - 1, n * 99 / 100)];
  // Dispatch rate while draining: first to last handled message.
  double drain_s = std::chrono::duration<double>(sink.handled[n - 1] - sink.handled[0]).count();
  if (n > 1 && drain_s > 0) state.counters["dispatch_per_s"] = (n - 1) / drain_s;
}

void BM_BusyQueueFlood(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Thread thread;
  thread.SetPromptDispatch(true);
  thread.Start();
  double post_seconds = 0;
  for (auto _ : state) {
    StampSink sink(n);
    auto start = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      sink.posted[i] = Clock::now();
      thread.Post(&sink, static_cast<uint32_t>(i));
    }
    post_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    while (sink.count.load(std::memory_order_acquire) < n) std::this_thread::yield();
    state.PauseTiming();
    ReportLatency(state, sink, n);
    state.ResumeTiming();
  }
  state.counters["posts_per_s"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations() / post_seconds);
  state.SetItemsProcessed(static_cast<int64_t>(n) * state.iterations());
  thread.Stop();
}
BENCHMARK(BM_BusyQueueFlood)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BusyQueueIsolated(benchmark::State& state) {
  const size_t n = 100;
  Thread thread;
  thread.SetPromptDispatch(true);
  thread.Start();
  for (auto _ : state) {
    StampSink sink(n);
    for (size_t i = 0; i < n; ++i) {
      sink.posted[i] = Clock::now();
      thread.Post(&sink, static_cast<uint32_t>(i));
      while (sink.count.load(std::memory_order_acquire) <= i) std::this_thread::yield();
    }
    state.PauseTiming();
    ReportLatency(state, sink, n);
    state.ResumeTiming();
  }
  thread.Stop();
}
BENCHMARK(BM_BusyQueueIsolated)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
