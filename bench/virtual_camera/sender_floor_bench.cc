// The floor of the sender benchmark: OpenH264 alone, set exactly as the desktop stream's encoder
// (1920 x 1080, screen content, 1600 kbit/s, 18 frames/s, 2 s key-frame interval), encoding
// pictures recorded from the benchmark's desktop ($DISPLAY, which the script animates). The
// work is deterministic, so this is also the probe that tells whether the machine changed speed
// during a comparison: the script runs it before and after the contenders.
//
// BM_EncodeRecordedDesktop: CPU time per picture fed; OpenH264's rate control skips some of them
// (as it does in the stream), so emitted_share tells which part came out as pictures to send,
// and the CPU time per sent picture is the time per picture fed / emitted_share.
// BM_ConvertBgraToI420: libyuv's conversion.
// BM_GrabPrimaryMonitor: one MIT-SHM grab (the X server's share is not counted here).
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "engine/codecs/openh264_encoder_impl.h"
#include "platform/x11_primary_output.h"
#include "platform/x11_screen_capturer.h"
#include "virtual_camera/send_codec_settings.h"

namespace {

constexpr int kRecorded = 36;  // two seconds at 18 frames/s

struct Recording {
  std::vector<std::unique_ptr<engine::I420Frame>> frames;
  std::vector<uint8_t> last_bgra;
  int width = 0, height = 0, stride = 0;
};

const Recording& Recorded() {
  static Recording* recording = [] {
    auto* r = new Recording;
    X11ScreenCapturer capturer;
    if (!capturer.Init()) return r;
    for (int i = 0; i < kRecorded; ++i) {
      DesktopFrame* frame = capturer.Capture();
      if (!frame) break;
      auto picture = std::make_unique<engine::I420Frame>();
      int cw = (frame->width + 1) / 2;
      picture->CreateEmptyFrame(frame->width, frame->height, frame->width, cw, cw);
      libyuv::ARGBToI420(frame->data, frame->stride, picture->buffer(engine::kYPlane),
                         frame->width, picture->buffer(engine::kUPlane), cw,
                         picture->buffer(engine::kVPlane), cw, frame->width, frame->height);
      r->frames.push_back(std::move(picture));
      r->width = frame->width;
      r->height = frame->height;
      r->stride = frame->stride;
      r->last_bgra.assign(frame->data, frame->data + static_cast<size_t>(frame->stride) * frame->height);
      usleep(1000000 / 18);
    }
    return r;
  }();
  return *recording;
}

struct CountingSink : engine::EncodedImageCallback {
  int32_t Encoded(const engine::EncodedImage& image) override {
    bytes += image.length;
    ++pictures;
    return 0;
  }
  uint64_t bytes = 0;
  uint64_t pictures = 0;
};

// The desktop stream's codec at video_mode 0, from the table the capture proxy uses.
engine::VideoCodec StreamCodec() {
  engine::VideoCodec codec;
  ApplySendCodecSettings(0, &codec);
  return codec;
}

void BM_EncodeRecordedDesktop(benchmark::State& state) {
  const Recording& recording = Recorded();
  if (recording.frames.empty()) {
    state.SkipWithError("no pictures recorded (is DISPLAY set?)");
    return;
  }
  engine::Openh264EncoderImpl encoder;
  CountingSink sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  if (encoder.InitEncode(StreamCodec(), 1, 1425) != 0) {
    state.SkipWithError("InitEncode failed");
    return;
  }
  // Time stamps as the stream's capture device gives them: the encoder's rate control reads the
  // milliseconds, the packetiser the 90 kHz clock.
  size_t i = 0;
  int64_t capture_ms = 0;
  for (auto _ : state) {
    engine::I420Frame& frame = *recording.frames[i++ % recording.frames.size()];
    capture_ms += 1000 / 18;
    frame.set_render_time_ms(capture_ms);
    frame.set_timestamp(static_cast<uint32_t>(capture_ms * 90));
    encoder.Encode(frame, engine::kVideoI420, nullptr, 0);
  }
  state.counters["emitted_share"] =
      static_cast<double>(sink.pictures) / static_cast<double>(state.iterations());
  state.counters["kbps_at_18fps"] =
      static_cast<double>(sink.bytes) * 8 / 1000 / (static_cast<double>(state.iterations()) / 18);
}
// OpenH264 encodes a 1080p picture on worker threads: count the whole process's CPU time.
BENCHMARK(BM_EncodeRecordedDesktop)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_ConvertBgraToI420(benchmark::State& state) {
  const Recording& recording = Recorded();
  if (recording.last_bgra.empty()) {
    state.SkipWithError("no pictures recorded (is DISPLAY set?)");
    return;
  }
  const int w = recording.width, h = recording.height, cw = (w + 1) / 2;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2 + 4 * w);
  for (auto _ : state) {
    libyuv::ARGBToI420(recording.last_bgra.data(), recording.stride, out.data(), w,
                       out.data() + w * h, cw, out.data() + w * h + cw * ((h + 1) / 2), cw, w, h);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ConvertBgraToI420)->Unit(benchmark::kMillisecond);

void BM_GrabPrimaryMonitor(benchmark::State& state) {
  X11ScreenCapturer capturer;
  if (!capturer.Init()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(capturer.Capture());
}
BENCHMARK(BM_GrabPrimaryMonitor)->Unit(benchmark::kMillisecond);

// The XRandR monitor query each grab makes (a round trip; the server's share is not counted).
void BM_QueryPrimaryRect(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(QueryPrimaryRect(display));
  XCloseDisplay(display);
}
BENCHMARK(BM_QueryPrimaryRect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
