/*
 * Filters the network reports (bitrate, loss, rtt) that reach the encoder, and turns the ones it
 * keeps into new target bitrates. A report that comes 100 ms or less after the previous one is
 * dropped. During the 5 s hold that follows the encoder start or the last evaluation, a report
 * only goes into a three-sample history. Otherwise the history is averaged with weights that
 * favour the newest sample, ChooseStep grades a step from the loss fraction and rtt, and the
 * target moves by that step, clamped to [min, max]. Each down-step first records the target before
 * the drop as a probe candidate, and ProbeRemoteBandwidth turns the candidates into the ceiling
 * for later up-steps. SetCodec must run first, so that target, min and max are set.
 */
#include "engine/video_engine/vie_encoder_network_gate.h"

#include <algorithm>
#include <cmath>

#include "mmpcommon/sdk_log.h"

namespace engine {
namespace {

constexpr char kGateName[] = "webrtc::ViEEncoder::NeedResponseNetworkChange";
constexpr int kCameraMode = 0;
constexpr int kScreenSharingMode = 1;
constexpr uint32_t kMinUpStep = 16000;

struct StepCase {
  const char* step_text;
  const char* case_text;
};

}  // namespace

void EncoderNetworkGate::SetCodec(int codec_mode, uint32_t start_kbps, uint32_t min_kbps,
                                  uint32_t max_kbps) {
  codec_mode_ = codec_mode;
  // Example: start 500 kbit/s gives boosted 550, which rounds up to the multiple of 8 as 552, so
  // the target is 552000 bit/s.
  const uint32_t boosted = static_cast<uint32_t>(1.1 * start_kbps);
  target_bitrate_ = (boosted + 7) / 8 * 8 * 1000;
  min_bitrate_ = min_kbps * 1000;
  max_bitrate_ = max_kbps * 1000;
  // Until the first down-step, up-steps are limited only by the maximum.
  probe_bitrate_ = max_bitrate_;
}

void EncoderNetworkGate::AppendSample(const NetworkSample& sample) {
  // Keeps only the three newest samples, oldest first, which is the order Average expects.
  history_.push_back(sample);
  while (history_.size() > 3) history_.pop_front();
}

NetworkSample EncoderNetworkGate::Average(const std::deque<NetworkSample>& history) {
  // The row is chosen by sample count, and each row sums to 1. With three samples and losses 10,
  // 20 and 40, the averaged loss is 1 + 6 + 24 = 31.
  static const double kWeights[3][3] = {{1.0, 0, 0}, {0.1, 0.9, 0}, {0.1, 0.3, 0.6}};
  NetworkSample out;
  // An empty history averages to an all-zero sample.
  if (history.empty()) return out;
  const size_t n = std::min<size_t>(history.size(), 3);
  const size_t first = history.size() - n;
  double bitrate = 0, loss = 0, rtt = 0;
  for (size_t i = 0; i < n; ++i) {
    const NetworkSample& s = history[first + i];
    bitrate += kWeights[n - 1][i] * s.bitrate;
    loss += kWeights[n - 1][i] * s.loss;
    rtt += kWeights[n - 1][i] * s.rtt;
  }
  // Bitrate and rtt are rounded, but loss is clamped to 255 and then truncated.
  out.bitrate = static_cast<uint32_t>(std::llround(bitrate));
  out.loss = static_cast<uint8_t>(std::min(loss, 255.0));
  out.rtt = static_cast<uint32_t>(std::llround(rtt));
  return out;
}

int32_t EncoderNetworkGate::ChooseStep(double ratio, uint32_t current, uint32_t rtt) const {
  const uint32_t t = target_bitrate_;
  auto down = [&](uint32_t k) -> int32_t {
    // A down-step is a fixed share of the target. When the averaged bitrate already sits below the
    // target, the step is cut to the gap. Example: t = 800000, current = 700000 and ratio 0.3 give
    // share 100000 and gap 100000, so the step is -100000.
    const uint32_t share = t / k;
    const uint32_t d = current < t ? std::min(t - current, share) : share;
    return -static_cast<int32_t>(d);
  };
  if (ratio >= 0.5) return down(4);
  if (ratio >= 0.2) return down(8);
  if (ratio >= 0.12) return down(12);
  // A high rtt alone triggers the smallest down-step, even at low loss.
  if (ratio > 0.08 || rtt >= 2000) return down(16);
  // Up-steps need loss under 2 %, a current rate below the probe ceiling and a target below the
  // maximum.
  if (ratio < 0.02 && current < probe_bitrate_ && t < max_bitrate_) {
    // When current is at or below t, a is 16000 and b is at least 16000, so the step is exactly
    // 16000. Example: t = 800000 and current = 850000 give a = 60000 and b = 40000, so the step is
    // +40000.
    const uint32_t a = current > t
                           ? static_cast<uint32_t>(static_cast<uint64_t>(current - t) * 6 / 5)
                           : kMinUpStep;
    const uint32_t b = std::max(static_cast<uint32_t>(std::llround(0.05 * t)), kMinUpStep);
    return static_cast<int32_t>(std::min(a, b));
  }
  return 0;
}

void EncoderNetworkGate::LogStep(int32_t step, double ratio, uint32_t current) const {
  StepCase text;
  // Uses the same thresholds as ChooseStep. Any other negative step came from the ratio > 0.08 or
  // rtt >= 2000 branch.
  if (ratio >= 0.5) {
    text = {"()**** DOWN grade step_bitrate ", " bps in case WORST network of loss ratio "};
  } else if (ratio >= 0.2) {
    text = {"()*** DOWN grade step_bitrate ", " bps in case WORSE network of loss ratio "};
  } else if (ratio >= 0.12) {
    text = {"()** DOWN grade step_bitrate ", " bps in case Middle-Bad network of loss ratio "};
  } else if (step < 0) {
    text = {"()* DOWN grade step_bitrate ", " bps in case Slight-Bad network of loss ratio "};
  } else {
    text = {"() UP grade step_bitrate ", " bps in case GOOD network of loss ratio "};
  }
  auto line = SDK_LOG_STREAM(kSdkLogInfo, "mmpc_rte");
  line << kGateName << text.step_text << step << text.case_text << ratio << ", rtt "
       << averaged_.rtt << " ms, cur " << current << " bps, org " << target_bitrate_;
  // The probe ceiling matters only to up-steps, so only up-steps log it.
  if (step > 0) line << " bps probe " << probe_bitrate_;
  line << " bps";
}

bool EncoderNetworkGate::NeedResponseNetworkChange(int64_t now_ms, uint32_t* bitrate,
                                                   uint8_t* fraction_lost, uint32_t* rtt) {
  // The timestamp is updated even when a report is dropped, so reports that keep arriving 100 ms
  // or less apart are all dropped.
  if (now_ms <= last_report_ms_ + kMinReportIntervalMs) {
    last_report_ms_ = now_ms;
    return false;
  }
  last_report_ms_ = now_ms;

  const NetworkSample report{*bitrate, *fraction_lost, *rtt};
  // The hold covers 5 s after the encoder start and 5 s after each evaluation.
  const bool holding =
      now_ms < encoder_start_ms_ + kHoldMs || now_ms < last_evaluation_ms_ + kHoldMs;
  // Camera mode always respects the hold. Screen sharing breaks through it when the new loss
  // exceeds the last averaged loss. Any other mode ignores the hold.
  const bool hold_applies = codec_mode_ == kCameraMode ||
                            (codec_mode_ == kScreenSharingMode && report.loss <= averaged_.loss);
  if (hold_applies && holding) {
    // A held report still feeds the average, but the caller's values stay untouched.
    AppendSample(report);
    return false;
  }

  AppendSample(report);
  // From here on, the caller's three values are replaced by the averaged ones.
  averaged_ = Average(history_);
  *bitrate = averaged_.bitrate;
  *fraction_lost = averaged_.loss;
  *rtt = averaged_.rtt;
  // Turns fraction-lost units into a fraction: 31 becomes about 0.12.
  const double ratio = averaged_.loss / 256.0;
  const uint32_t current = averaged_.bitrate;

  const int32_t step = ChooseStep(ratio, current, averaged_.rtt);
  if (step != 0) {
    LogStep(step, ratio, current);
  } else if (codec_mode_ == kScreenSharingMode && averaged_.loss == 0) {
    SDK_LOGT_INFO("mmpc_rte",
                  "%s() in other network of loss ratio %.2f, rtt %u ms, cur %u bps, org %u bps "
                  "probe %u bps",
                  kGateName, ratio, averaged_.rtt, current, target_bitrate_, probe_bitrate_);
    // This branch answers true with the averaged bitrate, not the target. It leaves both the
    // target and last_evaluation_ms_ unchanged, so no new hold begins.
    return true;
  }

  // The probe candidate is the target before it is lowered.
  if (step < 0) probe_bitrate_ = ProbeRemoteBandwidth(target_bitrate_);
  if (step != 0) {
    // The sum is computed in 64 bits so that a negative step cannot wrap. Max is applied last, so
    // it wins if min exceeds max.
    int64_t t = static_cast<int64_t>(target_bitrate_) + step;
    t = std::max<int64_t>(t, min_bitrate_);
    t = std::min<int64_t>(t, max_bitrate_);
    target_bitrate_ = static_cast<uint32_t>(t);
  }
  *bitrate = target_bitrate_;
  // Each evaluation that gets here restarts the 5 s hold, including ones with a zero step.
  last_evaluation_ms_ = now_ms;
  return step != 0;
}

uint32_t EncoderNetworkGate::ProbeRemoteBandwidth(uint32_t bitrate) {
  uint32_t probe;
  // For the first three candidates, the probe is the largest one seen so far.
  if (probe_count_ < 3) {
    probe_candidates_[probe_count_++] = bitrate;
    probe = *std::max_element(probe_candidates_, probe_candidates_ + probe_count_);
    SDK_LOG_STREAM(kSdkLogInfo, "mmpc_rte")
        << "webrtc::ViEEncoder::ProbeRemoteBandwidth"
        << "() select maximal one " << probe << " bps as probe result";
    return probe;
  }
  // After that the window slides, and the probe is the median of the last three. Example:
  // candidates 800k, 600k and 700k, then 500k, leave 600k, 700k and 500k, so the probe is 600k.
  probe_candidates_[0] = probe_candidates_[1];
  probe_candidates_[1] = probe_candidates_[2];
  probe_candidates_[2] = bitrate;
  uint32_t sorted[3] = {probe_candidates_[0], probe_candidates_[1], probe_candidates_[2]};
  std::sort(sorted, sorted + 3);
  probe = sorted[1];
  SDK_LOG_STREAM(kSdkLogInfo, "mmpc_rte")
      << "webrtc::ViEEncoder::ProbeRemoteBandwidth"
      << "() candidates: " << probe_candidates_[0] << " " << probe_candidates_[1] << " "
      << probe_candidates_[2] << " bps, and select " << probe << " bps as probe result";
  return probe;
}

}  // namespace engine
