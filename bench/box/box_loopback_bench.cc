// Loopback figures: the engine's channel sends 1280 x 720 OpenH264 pictures at 30 frames/s
// through a lossy relay (the same loss on the RTP, RTCP and feedback legs, and optionally jitter on
// the RTP leg) to one box.
//
// Counters per run:
//   complete   share of sent pictures the box assembled (every packet, or repaired by FEC/NACK)
//   decoded    share of sent pictures the box decoded (complete, and not waiting for a key frame)
//   median_ms, p95_ms  time from the picture's first packet leaving the PC (seen at the relay)
//                      to its access unit being complete at the box, over assembled pictures
//
// Run interleaved and repeated, and quote medians:
//   box_loopback_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/video_engine/clock.h"
#include "tests/tools/box/lossy_relay.h"
#include "tests/tools/box/pc_sender.h"
#include "tools/box/box_receiver.h"

namespace {

constexpr int kPictures = 90;

class Timing : public BoxObserver {
 public:
  void OnFrameAssembled(const AssembledFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    complete_ms_[frame.timestamp] = frame.complete_ms;
  }
  void OnFirstPacket(uint32_t timestamp, int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    first_sent_ms_.emplace(timestamp, now_ms);
  }
  std::vector<double> Latencies() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    for (const auto& entry : complete_ms_) {
      auto sent = first_sent_ms_.find(entry.first);
      if (sent != first_sent_ms_.end())
        out.push_back(static_cast<double>(entry.second - sent->second));
    }
    return out;
  }
  size_t assembled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_ms_.size();
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, int64_t> first_sent_ms_;
  std::map<uint32_t, int64_t> complete_ms_;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[index];
}

void BM_LossyLoopback(benchmark::State& state) {
  double loss = static_cast<double>(state.range(0)) / 100.0;
  const int jitter_ms = static_cast<int>(state.range(1));
  uint32_t random_start = 7;
  double complete = 0, decoded = 0, median = 0, p95 = 0;
  for (auto _ : state) {
    PcSender pc(1280, 720, 30, 2500000);
    LossyRelay relay(random_start++);
    Timing timing;
    int back = relay.AddLeg("127.0.0.9", 0, "127.0.0.1", pc.rtcp_port(), loss);
    BoxConfig config;
    config.listen_address = "127.0.0.2";
    config.rtp_port = 0;
    config.pc_address = "127.0.0.9";
    config.pc_rtcp_port = relay.port(back);
    BoxReceiver box(config, &timing);
    if (box.Start() != 0) {
      state.SkipWithError("box cannot start");
      return;
    }
    int rtp = relay.AddLeg("127.0.0.9", 0, "127.0.0.2", box.rtp_port(), loss);
    int rtcp = relay.AddLeg("127.0.0.9", 0, "127.0.0.2", box.rtcp_port(), loss);
    relay.SetJitter(rtp, jitter_ms);
    relay.set_tap([&timing, rtp](int leg, const uint8_t* data, size_t length, bool) {
      if (leg != rtp || length < 12) return;
      timing.OnFirstPacket(engine::ReadU32(data + 4),
                           engine::Clock::GetRealTimeClock()->TimeInMilliseconds());
    });
    pc.AddBox("127.0.0.9", relay.port(rtp), relay.port(rtcp));
    if (pc.Start() != 0) {
      state.SkipWithError("sender cannot start");
      return;
    }
    relay.Start();
    int sent = pc.SendPictures(kPictures);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    pc.Stop();
    relay.Stop();
    box.Stop();
    BoxStats stats = box.stats();
    std::vector<double> latencies = timing.Latencies();
    complete = static_cast<double>(timing.assembled()) / sent;
    decoded = static_cast<double>(stats.pictures) / sent;
    median = Percentile(latencies, 0.5);
    p95 = Percentile(latencies, 0.95);
  }
  state.counters["complete"] = complete;
  state.counters["decoded"] = decoded;
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = p95;
}

// Arguments: loss in percent, jitter (each RTP datagram held a random 0..N ms) in ms.
BENCHMARK(BM_LossyLoopback)
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({5, 20})
    ->Args({10, 0})
    ->Args({20, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
