// Per-picture cost of the coding pipeline at 1920 x 1080:
//   - preprocessing: pad + box scaling (1280 x 1024 screen), stretch (1920 x 1200), and the
//     pass-through of a picture that already has the codec size;
//   - encoding a synthetic desktop (text, a scrolling region, a moving window) with the 1080p
//     profile through Openh264EncoderImpl, side by side with OpenH264 called directly with the
//     same parameters (the ratio is the wrapper's overhead).
// Contenders run interleaved in random order, several repetitions (defaults set in main).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <wels/codec_api.h>

#include "engine/codecs/openh264_encoder_impl.h"
#include "engine/video_processing/vpm_frame_preprocessor.h"
#include "tests/engine/codec_profiles.h"
#include "tests/engine/synthetic_desktop.h"

namespace engine {
namespace {

// Sets the codec identity fields and passes them to engine::Profile1080p, whose result is
// returned; both encoder benchmarks call this, so the wrapper and the direct OpenH264 run use the
// same parameters.
VideoCodec Profile1080p() {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.plName, "OPENH264");
  codec.plType = 125;
  codec.implType = kVideoCodecImplOpenH264;
  return engine::Profile1080p(codec);
}

// Views the desktop's contiguous I420 buffer as three planes with chroma rounded up: at 1920 x
// 1080, cw = 960 and ch = 540, so U starts at byte 2,073,600 and V at 2,592,000, with strides
// 1920, 960 and 960.
I420Frame FrameOf(const SyntheticDesktop& desktop) {
  I420Frame frame;
  const int w = desktop.width(), h = desktop.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* y = desktop.picture().data();
  frame.CreateFrame(y, y + w * h, y + w * h + cw * ch, w, h, w, cw, cw);
  return frame;
}

// The picture is drawn and wrapped once, before the loop, so only PreprocessFrame is timed; all
// three inputs share the 1920 x 1080 target, so the input size alone decides which path runs.
void Preprocess(benchmark::State& state, int width, int height) {
  SyntheticDesktop desktop(width, height);
  desktop.Draw(3);
  const I420Frame frame = FrameOf(desktop);
  VPMFramePreprocessor vpm;
  vpm.EnableCrop(false);
  vpm.SetTargetResolution(1920, 1080, 18);
  for (auto _ : state) {
    const I420Frame* out = nullptr;
    // Both the return value and the output pointer go through DoNotOptimize, so the call cannot be
    // dropped as unused.
    benchmark::DoNotOptimize(vpm.PreprocessFrame(frame, &out));
    benchmark::DoNotOptimize(out);
  }
}
void BM_PreprocessPadScale1280x1024(benchmark::State& s) {
  Preprocess(s, 1280, 1024);
}
void BM_PreprocessStretch1920x1200(benchmark::State& s) {
  Preprocess(s, 1920, 1200);
}
void BM_PreprocessPassThrough1920x1080(benchmark::State& s) {
  Preprocess(s, 1920, 1080);
}

// Only sums the encoded bytes, which feed kbit_per_picture.
class NullSink : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image) override {
    bytes += image.length;
    return 0;
  }
  size_t bytes = 0;
};

void BM_EncodeDesktopWrapper(benchmark::State& state) {
  SyntheticDesktop desktop(1920, 1080);
  Openh264EncoderImpl encoder;
  NullSink sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  // On failure the benchmark is skipped before any picture is encoded.
  if (encoder.InitEncode(Profile1080p(), 2, 1200) != 0) {
    state.SkipWithError("InitEncode failed");
    return;
  }
  const FrameType delta = kVideoFrameDelta;
  int index = 0;
  for (auto _ : state) {
    // Drawing and wrapping run with the timer paused, so each iteration times only Encode.
    state.PauseTiming();
    desktop.Draw(index);
    I420Frame frame = FrameOf(desktop);
    // Render times run 0, 56, 112, … ms; the direct variant stamps (index - 1) * 56 after its
    // increment, which gives the same sequence.
    frame.set_render_time_ms(index * 56);
    ++index;
    state.ResumeTiming();
    encoder.Encode(frame, kVideoI420, &delta, 1);
  }
  // Divides by the picture count; max(index, 1) avoids dividing by zero if no iteration ran.
  // Example: 450,000 bytes over 90 pictures gives 3,600 kbit / 90 = 40 kbit per picture.
  state.counters["kbit_per_picture"] =
      benchmark::Counter(static_cast<double>(sink.bytes) * 8 / 1000 / std::max(index, 1));
}

void BM_EncodeDesktopOpenH264Direct(benchmark::State& state) {
  SyntheticDesktop desktop(1920, 1080);
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0) {
    state.SkipWithError("WelsCreateSVCEncoder failed");
    return;
  }
  int trace_level = WELS_LOG_ERROR;
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
  SEncParamExt param;
  // Library defaults first; FillParams then overwrites what the profile sets, so any other field
  // keeps OpenH264's default.
  encoder->GetDefaultParams(&param);
  Openh264EncoderImpl::FillParams(Profile1080p(), &param);
  // The encoder was created, so it is destroyed here before returning.
  if (encoder->InitializeExt(&param) != 0) {
    state.SkipWithError("InitializeExt failed");
    WelsDestroySVCEncoder(encoder);
    return;
  }
  std::vector<uint8_t> access_unit;
  size_t bytes = 0;
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desktop.Draw(index);
    I420Frame frame = FrameOf(desktop);
    ++index;
    state.ResumeTiming();
    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = 1920;
    picture.iPicHeight = 1080;
    // The casts of 0, 1 and 2 pick the Y, U and V planes in turn.
    for (int p = 0; p < 3; ++p) {
      picture.iStride[p] = frame.stride(static_cast<PlaneType>(p));
      picture.pData[p] = frame.buffer(static_cast<PlaneType>(p));
    }
    picture.uiTimeStamp = (index - 1) * 56;
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    encoder->EncodeFrame(&picture, &info);
    // Each layer's NALs lie back to back in pBsBuf, so summing their lengths gives the span to
    // copy; the copy stays inside the timed region.
    access_unit.clear();
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t n = 0;
      for (int i = 0; i < layer.iNalCount; ++i) n += layer.pNalLengthInByte[i];
      access_unit.insert(access_unit.end(), layer.pBsBuf, layer.pBsBuf + n);
    }
    bytes += access_unit.size();
  }
  state.counters["kbit_per_picture"] =
      benchmark::Counter(static_cast<double>(bytes) * 8 / 1000 / std::max(index, 1));
  // Uninitialize comes before WelsDestroySVCEncoder.
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

BENCHMARK(BM_PreprocessPadScale1280x1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessStretch1920x1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessPassThrough1920x1080)->Unit(benchmark::kMillisecond);
// 90 pictures each (5 s at 18/s, three intra periods), the same sequence for both; OpenH264 runs
// threads of its own, so wall-clock time is what counts.
BENCHMARK(BM_EncodeDesktopWrapper)->Unit(benchmark::kMillisecond)->Iterations(90)->UseRealTime();
BENCHMARK(BM_EncodeDesktopOpenH264Direct)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(90)
    ->UseRealTime();

}  // namespace
}  // namespace engine

// Interleaved, repeated runs unless the command line says otherwise.
int main(int argc, char** argv) {
  // Copies argv so that flags can be inserted right after the program name.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=5";
  bool has_repetitions = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) has_repetitions = true;
  args.insert(args.begin() + 1, &interleave[0]);
  // Inserting at position 1 after the interleave flag puts repetitions first; the user's arguments
  // still follow both.
  if (!has_repetitions) args.insert(args.begin() + 1, &repetitions[0]);
  int count = static_cast<int>(args.size());
  // Initialize takes the count by pointer and may shorten it; the two strings live until main
  // returns.
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
