// Round trips of the projection engine against a box on loopback that answers at once (the
// in-test box of the session tests; for the start also the real lumacast-box):
//   StartToAccept  startProjection -> onAcceptStartProjection (document mode, so that no stream
//                  start follows; the path to the acceptance is the same in both modes), then a
//                  stop; a fresh start each run. StartToAcceptRealBox: the same against
//                  lumacast-box in its own process
//   HeartBeat      the engine's heartbeat leaving (its log line) -> the box's answering heartbeat
//                  handled on the network thread (its log line); clock shortened to 20 ms
//   Paging         sendProjectionCommand -> onNoStreamProjectionCommandResponse
// Each benchmark takes `kRuns` samples and reports median_ms and p95_ms.
//
//   session_round_trip_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mmpcommon/sdk_log.h"
#include "session/ds/p2p_ds_client_session.h"
#include "tests/session/ds/fake_box.h"
#include "tests/tools/box/box_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 200;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(benchmark::State& state, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) {
    state.SkipWithError("no samples");
    return;
  }
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p95_ms"] = samples[samples.size() * 95 / 100];
  state.counters["max_ms"] = samples.back();
  state.counters["runs"] = static_cast<double>(samples.size());
}

// Counts the callbacks and lets the bench wait for the next one.
class Waiter : public IP2PDsClientSessionCb {
 public:
  void onAcceptStartProjection() override { Note(&accepts_); }
  void onRejectProjection(int) override {}
  void onPeerBusy() override {}
  void onStopProjectionRequest() override {}
  void onNoStreamProjectionCommandResponse(int) override { Note(&commands_); }

  // Waits until the count has grown past `seen`; false after 5 s.
  bool WaitAccepts(int seen) { return Wait(&accepts_, seen); }
  bool WaitCommands(int seen) { return Wait(&commands_, seen); }
  int accepts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepts_;
  }
  int commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  void Note(int* count) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++*count;
    cv_.notify_all();
  }
  bool Wait(int* count, int seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return *count > seen; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int accepts_ = 0;
  int commands_ = 0;
};

P2PDsClientSettings DocumentTo(const std::string& box) {
  P2PDsClientSettings s;
  s.use_ip_address = true;
  s.link_num = 1;
  s.projection_mode = 1;
  SetFieldText(s.verf_codes[0], box);
  SetFieldText(s.file_urls[0], "https://view.example/doc?viewToken=bench");
  SetFieldText(s.file_suffix, "pptx");
  return s;
}

void UseTempLogDir() {
  static std::string dir = [] {
    std::string d = "/tmp/lumacast_session_bench_XXXXXX";
    return std::string(mkdtemp(&d[0]) ? d : "");
  }();
  setenv("LUMACAST_LOG_DIR", dir.c_str(), 1);
}

// A box on `address` and an engine that projects to it.
struct Bench {
  Bench(const std::string& address, const P2PDsClientSession::Options& options)
      : box(address), engine(&waiter, options) {
    UseTempLogDir();
    engine.init();
  }
  ~Bench() { engine.terminate(); }
  // Starts a projection and waits for its acceptance.
  bool Project() {
    const int seen = waiter.accepts();
    engine.startProjection(DocumentTo(box.address()));
    return waiter.WaitAccepts(seen);
  }

  session_test::FakeBox box;
  Waiter waiter;
  P2PDsClientSession engine;
};

void BM_StartToAccept(benchmark::State& state) {
  Bench bench("127.0.0.81", P2PDsClientSession::Options());
  for (auto _ : state) {
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
      const Clock::time_point start = Clock::now();
      if (!bench.Project()) break;
      samples.push_back(Ms(Clock::now() - start));
      bench.engine.stopProjection();
    }
    Report(state, samples);
  }
}
BENCHMARK(BM_StartToAccept)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartToAcceptRealBox(benchmark::State& state) {
  UseTempLogDir();
  BoxProcess box;
  if (!box.Start(LUMACAST_BOX_PATH, "127.0.0.84", {"--control-port", "11222"})) {
    state.SkipWithError("lumacast-box did not start");
    return;
  }
  Waiter waiter;
  P2PDsClientSession engine(&waiter);
  engine.init();
  for (auto _ : state) {
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
      const int seen = waiter.accepts();
      const Clock::time_point start = Clock::now();
      engine.startProjection(DocumentTo(box.address()));
      if (!waiter.WaitAccepts(seen)) break;
      samples.push_back(Ms(Clock::now() - start));
      engine.stopProjection();
    }
    Report(state, samples);
  }
  engine.terminate();
}
BENCHMARK(BM_StartToAcceptRealBox)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the engine's heartbeat lines: sent (to the box) and received (its answer).
class HeartBeatLines {
 public:
  static void Hook(const std::string& line) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (line.find("send ds heart beat") != std::string::npos) {
      sent_ = now;
      waiting_ = true;
    } else if (line.find("receive ds heart beat") != std::string::npos && waiting_) {
      samples_.push_back(Ms(now - sent_));
      waiting_ = false;
    }
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    waiting_ = false;
  }
  static std::vector<double> Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  static std::mutex mutex_;
  static Clock::time_point sent_;
  static bool waiting_;
  static std::vector<double> samples_;
};
std::mutex HeartBeatLines::mutex_;
Clock::time_point HeartBeatLines::sent_;
bool HeartBeatLines::waiting_ = false;
std::vector<double> HeartBeatLines::samples_;

void BM_HeartBeat(benchmark::State& state) {
  P2PDsClientSession::Options options;
  options.tick_ms = 20;
  Bench bench("127.0.0.82", options);
  bench.box.set_echo_heartbeats(true);
  for (auto _ : state) {
    bench.Project();
    HeartBeatLines::Clear();
    SetSdkLogHandlerHookForTest(&HeartBeatLines::Hook);
    session_test::WaitFor([] { return HeartBeatLines::Samples().size() >= kRuns; }, 60000);
    SetSdkLogHandlerHookForTest(nullptr);
    bench.engine.stopProjection();
    Report(state, HeartBeatLines::Samples());
  }
}
BENCHMARK(BM_HeartBeat)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Paging(benchmark::State& state) {
  Bench bench("127.0.0.83", P2PDsClientSession::Options());
  for (auto _ : state) {
    bench.Project();
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
      const int seen = bench.waiter.commands();
      const Clock::time_point start = Clock::now();
      const ProjectionCommand command = i % 2 ? ProjectionCommand_Pre : ProjectionCommand_Next;
      if (bench.engine.sendProjectionCommand(command) != 0) break;
      if (!bench.waiter.WaitCommands(seen)) break;
      samples.push_back(Ms(Clock::now() - start));
    }
    bench.engine.stopProjection();
    Report(state, samples);
  }
}
BENCHMARK(BM_Paging)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
