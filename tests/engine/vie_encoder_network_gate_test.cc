#include "engine/video_engine/vie_encoder_network_gate.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

constexpr int kScreen = 1;

// The 1080p profile's gate, encoder started at 0 and the 5 s holds over at 10 s.
EncoderNetworkGate Gate1080p() {
  EncoderNetworkGate gate;
  gate.SetCodec(kScreen, 1600, 1000, 4000);
  gate.SetEncoderStartTime(0);
  return gate;
}

struct Report {
  uint32_t bitrate;
  uint8_t loss;
  uint32_t rtt;
};

bool Gate(EncoderNetworkGate* gate, int64_t now, Report* r) {
  return gate->NeedResponseNetworkChange(now, &r->bitrate, &r->loss, &r->rtt);
}

TEST(EncoderNetworkGateTest, CodecSetUp) {
  struct Case {
    uint32_t start, target;
  } cases[] = {{1600, 1760000}, {1200, 1320000}, {100, 112000}, {30, 40000}};
  for (const Case& c : cases) {
    EncoderNetworkGate gate;
    gate.SetCodec(kScreen, c.start, 30, 4000);
    EXPECT_EQ(gate.target_bitrate(), c.target) << c.start;
    EXPECT_EQ(gate.probe_bitrate(), 4000000u);
  }
}

TEST(EncoderNetworkGateTest, WorkedSteps) {
  struct Case {
    const char* name;
    uint32_t target, probe;
    Report report;
    bool answer;
    uint32_t new_target, handed_back;
  } cases[] = {
      // 30/256 loss, C = T: the Slight-Bad step D(16).
      {"slight bad", 1760000, 4000000, {1760000, 30, 100}, true, 1650000, 1650000},
      // Loss 0, C above T, probe far above: U = min(288000, 88000).
      {"good", 1760000, 4000000, {2000000, 0, 100}, true, 1848000, 1848000},
      // Loss 0 with C at the probe: yes at once, the averaged report goes on unchanged.
      {"other, at probe", 1760000, 2000000, {2000000, 0, 100}, true, 1760000, 2000000},
      // 10/256 loss in the neutral band: no step, no.
      {"neutral", 1760000, 4000000, {1760000, 10, 100}, false, 1760000, 1760000},
      // 5/256 is still below 0.02: a step-up.
      {"nearly clean", 1760000, 4000000, {1760000, 5, 100}, true, 1776000, 1776000},
      // Worst: D(4) limited by T - C.
      {"worst", 1760000, 4000000, {1600000, 128, 100}, true, 1600000, 1600000},
      // Worse, C far below T: D(8) = 220000.
      {"worse", 1760000, 4000000, {800000, 60, 100}, true, 1540000, 1540000},
      // Middle-bad, D(12) = 146666.
      {"middle bad", 1760000, 4000000, {1760000, 31, 100}, true, 1613334, 1613334},
      // rtt of 2 s steps down like slight loss.
      {"long rtt", 1760000, 4000000, {1760000, 0, 2000}, true, 1650000, 1650000},
      // Steps stop at the codec's minimum.
      {"floor", 1050000, 4000000, {1050000, 200, 100}, true, 1000000, 1000000},
      // T at the maximum: no step-up.
      {"ceiling", 4000000, 8000000, {5000000, 0, 100}, true, 4000000, 5000000},
      // C = T: A is 16000, below B = 5 % of T.
      {"C at T", 1000000, 4000000, {1000000, 0, 100}, true, 1016000, 1016000},
  };
  for (const Case& c : cases) {
    EncoderNetworkGate gate = Gate1080p();
    gate.set_target_bitrate(c.target);
    gate.set_probe_bitrate(c.probe);
    Report r = c.report;
    EXPECT_EQ(Gate(&gate, 10000, &r), c.answer) << c.name;
    EXPECT_EQ(gate.target_bitrate(), c.new_target) << c.name;
    EXPECT_EQ(r.bitrate, c.handed_back) << c.name;
  }
}

TEST(EncoderNetworkGateTest, ReportsWithin100msAreIgnoredAndMoveTheClock) {
  EncoderNetworkGate gate = Gate1080p();
  Report r{1760000, 30, 100};
  EXPECT_TRUE(Gate(&gate, 10000, &r));
  // A train 50 ms apart: each one is ignored and pushes the last report time on, so even the one
  // 6 s after the evaluation is ignored.
  for (int64_t t = 10050; t <= 16000; t += 50) {
    Report loss{1760000, 200, 100};
    EXPECT_FALSE(Gate(&gate, t, &loss)) << t;
  }
  Report later{1760000, 200, 100};
  EXPECT_FALSE(Gate(&gate, 16100, &later));  // exactly 100 ms: ignored
  EXPECT_TRUE(Gate(&gate, 16201, &later));
}

TEST(EncoderNetworkGateTest, HoldsFillTheHistoryAndTheAverageIsWeighted) {
  EncoderNetworkGate gate = Gate1080p();
  // Within 5 s of the start reports without rising loss only fill the history.
  Report a{1000000, 0, 100}, b{2000000, 0, 200};
  EXPECT_FALSE(Gate(&gate, 1000, &a));
  EXPECT_FALSE(Gate(&gate, 2000, &b));
  EXPECT_EQ(gate.target_bitrate(), 1760000u);
  // After the hold: 0.1 x 1000000 + 0.3 x 2000000 + 0.6 x 3000000 = 2500000, rtt 250.
  Report c{3000000, 0, 300};
  EXPECT_TRUE(Gate(&gate, 6000, &c));
  EXPECT_EQ(c.rtt, 250u);
  EXPECT_EQ(gate.target_bitrate(), 1760000u + 88000u);
  // The evaluation starts a new 5 s hold; loss rising above the last average breaks it.
  Report d{3000000, 0, 300};
  EXPECT_FALSE(Gate(&gate, 7000, &d));
  Report e{3000000, 100, 300};
  EXPECT_TRUE(Gate(&gate, 8000, &e));
  // Average of (3000000,0), (3000000,0), (3000000,100): loss trunc(60) -> ratio 0.23, WORSE.
  EXPECT_EQ(e.loss, 60);
  EXPECT_EQ(gate.target_bitrate(), 1848000u - 1848000u / 8);

  std::deque<NetworkSample> two = {{1000, 10, 10}, {2000, 21, 20}};
  const NetworkSample avg = EncoderNetworkGate::Average(two);
  EXPECT_EQ(avg.bitrate, 1900u);
  EXPECT_EQ(avg.loss, 19);  // 19.9 truncated
  EXPECT_EQ(avg.rtt, 19u);
}

TEST(EncoderNetworkGateTest, ProbeTakesTheLargestThenTheMedian) {
  EncoderNetworkGate gate;
  EXPECT_EQ(gate.ProbeRemoteBandwidth(1000000), 1000000u);
  EXPECT_EQ(gate.ProbeRemoteBandwidth(3000000), 3000000u);
  EXPECT_EQ(gate.ProbeRemoteBandwidth(2000000), 3000000u);
  // Three held: the oldest (1000000) goes, median of 3000000, 2000000, 1500000.
  EXPECT_EQ(gate.ProbeRemoteBandwidth(1500000), 2000000u);
  EXPECT_EQ(gate.ProbeRemoteBandwidth(1000000), 1500000u);

  // A down-step records the target it began at as a candidate.
  EncoderNetworkGate down = Gate1080p();
  Report r{1760000, 30, 100};
  ASSERT_TRUE(Gate(&down, 10000, &r));
  EXPECT_EQ(down.probe_bitrate(), 1760000u);
}

}  // namespace
}  // namespace engine
