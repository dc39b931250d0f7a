// Cost of turning one encoded 1080p picture into packets: the start-code packetiser, RED
// wrapping, ULPFEC generation and the send history, with FEC on and off (the difference is the
// FEC cost). Pictures come from OpenH264 (a key frame and the delta frame after it).
//
// Run interleaved and repeated, then compare medians:
//   packetiser_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/rtp_rtcp/rtp_sender_video.h"
#include "tests/engine/openh264_fixture.h"

namespace engine {
namespace {

struct Pictures {
  std::vector<uint8_t> key;
  std::vector<uint8_t> delta;
};

const Pictures& Get1080pPictures() {
  static const Pictures pictures = [] {
    Pictures p;
    testing_fixture::OpenH264Fixture source(1920, 1080, 4000000, 18.0f);
    p.key = source.Encode(true).access_unit;
    for (int i = 0; i < 5 && p.delta.empty(); ++i) p.delta = source.Encode().access_unit;
    return p;
  }();
  return pictures;
}

class CountingTransport : public Transport {
 public:
  int SendPacket(int, const void*, size_t length) override {
    ++packets;
    return static_cast<int>(length);
  }
  int SendRTCPPacket(int, const void*, size_t length) override { return static_cast<int>(length); }
  int64_t packets = 0;
};

// range(0): 1 key frame, 0 delta frame; range(1): 1 FEC on, 0 off.
void BM_PacketisePicture(benchmark::State& state) {
  const bool key = state.range(0) == 1;
  const bool fec = state.range(1) == 1;
  const std::vector<uint8_t>& au = key ? Get1080pPictures().key : Get1080pPictures().delta;
  if (au.empty()) {
    state.SkipWithError("encoder produced no picture");
    return;
  }
  SimulatedClock clock(0);
  CountingTransport transport;
  auto sender = std::make_unique<RtpSender>(0, &clock, &transport);
  sender->SetSSRC(0x5A5A5A5A);
  sender->RegisterFramePropertyExtension(4);
  sender->SetGenericFECStatus(fec, 96, 97);
  sender->SetFecParameters(KeyFecParameters(0), DeltaFecParameters(0));
  RTPSenderVideo video(sender.get());
  RTPVideoHeader header;
  header.width = 1920;
  header.height = 1080;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    timestamp += 5000;
    const int32_t result = video.SendVideo(kRtpVideoH264, key ? kVideoFrameKey : kVideoFrameDelta,
                                           125, timestamp, 0, au.data(), au.size(), &header);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * au.size());
  state.counters["picture_bytes"] = static_cast<double>(au.size());
  state.counters["packets_per_picture"] =
      static_cast<double>(transport.packets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PacketisePicture)
    ->ArgNames({"key", "fec"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine

BENCHMARK_MAIN();
