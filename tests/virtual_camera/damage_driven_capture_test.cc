// The screen source with the engine's own capture device (which lends its picture buffers) on a
// private Xvfb: an unchanged screen is neither grabbed nor converted yet reaches the encoder
// side at least once a second and at once when it waits for a key frame; a small change converts
// only its rectangle, and every picture handed over is still exactly the screen's; without the
// server's damage reports every pass grabs and converts the whole screen, as it always did.
#include <gtest/gtest.h>

#include "engine/capture/vie_capturer.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/vie_capture.h"
#include "mmpcommon/sdk_log.h"
#include "virtual_camera/desktop_frame_source.h"

#include <libyuv/convert.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

// The encoder side: keeps the Y plane of each delivered picture.
struct RecordingEncoderSide : engine::ViEFrameCallback {
  void DeliverFrame(const engine::I420Frame& frame) override {
    std::lock_guard<std::mutex> hold(mutex);
    last.clear();
    for (int y = 0; y < frame.height(); ++y) {
      const uint8_t* row = frame.buffer(engine::kYPlane) + y * frame.stride(engine::kYPlane);
      last.insert(last.end(), row, row + frame.width());
    }
    ++delivered;
  }
  int GetCurrentEncodingFrameRate() override { return 0; }  // the decimator keeps everything
  bool PictureWanted() override { return wants_key_frame.load(); }
  void OnSourceUnchanged(int64_t) override { ++unchanged_notes; }

  std::mutex mutex;
  std::vector<uint8_t> last;
  std::atomic<int> delivered{0};
  std::atomic<bool> wants_key_frame{false};
  std::atomic<int> unchanged_notes{0};
};

struct EngineCapture : engine::ViECapture {
  EngineCapture() {
    device.RegisterFrameCallback(&encoder);
    device.Start();
  }
  ~EngineCapture() override {
    device.Stop();
    device.RegisterFrameCallback(nullptr);
  }
  int Release() override { return 0; }
  int AllocateExternalCaptureDevice(int& id, engine::ViEExternalCapture*& external) override {
    id = 7;
    external = &device;
    return 0;
  }
  int ConnectCaptureDevice(int, int) override { return 0; }
  int DisconnectCaptureDevice(int) override { return 0; }
  int ReleaseCaptureDevice(int) override { return 0; }

  RecordingEncoderSide encoder;
  engine::ViECapturer device{7, engine::Clock::GetRealTimeClock()};
};

uint32_t Pattern(int x, int y) {
  return (x * 5 & 0xff) << 16 | (y * 3 & 0xff) << 8 | ((x ^ y) & 0xff);
}

// The Y plane of the whole screen as the server has it now, converted in one piece.
std::vector<uint8_t> ScreenY(Display* display) {
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
  libyuv::ARGBToI420(reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line, y.data(),
                     kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth, kHeight);
  XDestroyImage(image);
  return y;
}

bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DamageDrivenCaptureTest : public ::testing::Test {
 protected:
  // Starts the X server (with `extra` arguments) and draws the screen.
  void Open(const std::vector<std::string>& extra = {}) {
    server_ = std::make_unique<XvfbServer>(kWidth, kHeight, extra);
    ASSERT_FALSE(server_->display().empty());
    painter_ = XOpenDisplay(server_->name());
    ASSERT_NE(painter_, nullptr);
    DrawOnRoot(painter_, 0, 0, kWidth, kHeight, Pattern);
    XWarpPointer(painter_, 0, DefaultRootWindow(painter_), 0, 0, 0, 0, 300, 10);
    XSync(painter_, False);
  }
  void TearDown() override {
    if (painter_) XCloseDisplay(painter_);
    server_.reset();
  }
  std::vector<uint8_t> LastPicture() {
    std::lock_guard<std::mutex> hold(capture_.encoder.mutex);
    return capture_.encoder.last;
  }
  // Waits until the last delivered picture is exactly the screen's Y plane.
  ::testing::AssertionResult WaitForScreen() {
    const std::vector<uint8_t> want = ScreenY(painter_);
    if (WaitFor([&] { return LastPicture() == want; })) return ::testing::AssertionSuccess();
    const std::vector<uint8_t> got = LastPicture();
    int differing = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) differing += got[i] != want[i];
    return ::testing::AssertionFailure() << differing << " luma samples differ from the screen";
  }

  std::unique_ptr<XvfbServer> server_;
  Display* painter_ = nullptr;
  EngineCapture capture_;
};

TEST_F(DamageDrivenCaptureTest, UnchangedScreenCostsNothingButStaysLiveAndSmallChangesStaySmall) {
  Open();
  DesktopFrameSource source(&capture_, server_->name());
  ASSERT_TRUE(source.StartDesktopCapture(false));
  {
    // Every one of the device's 8 buffers gets a picture while a corner changes.
    ScreenAnimator moving(server_->name(), kWidth - 8, kHeight - 8);
    ASSERT_TRUE(WaitFor([&] { return capture_.encoder.delivered >= 12; }));
  }
  {
    // A screen changing every 40 ms leaves a pass or two unchanged between its changes; that
    // does not make it idle, or the engine's ladder would stop reading loss while it moves.
    ScreenAnimator slower(server_->name(), 0, kHeight - 8, 8, 40);
    const int delivered = capture_.encoder.delivered;
    ASSERT_TRUE(WaitFor([&] { return capture_.encoder.delivered >= delivered + 3; }));
    const int notes = capture_.encoder.unchanged_notes;
    const uint64_t unchanged = source.passes_unchanged();
    ASSERT_TRUE(WaitFor([&] { return capture_.encoder.delivered >= delivered + 15; }));
    EXPECT_GT(source.passes_unchanged(), unchanged);
    EXPECT_EQ(capture_.encoder.unchanged_notes, notes);
  }
  ASSERT_TRUE(WaitForScreen());
  const uint64_t unchanged = source.passes_unchanged();
  ASSERT_TRUE(WaitFor([&] { return source.passes_unchanged() >= unchanged + 5; }));

  // Idle: no grab, no conversion; the picture still goes out at least once a second.
  const uint64_t captured = source.pictures_captured(), converted = source.pixels_converted();
  const int delivered = capture_.encoder.delivered;
  const auto idle_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return capture_.encoder.delivered >= delivered + 2; }, 2600));
  const double idle_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_start).count();
  EXPECT_LE(idle_s, 2.0 + 0.5);  // two repeats, each within a second of the last picture
  EXPECT_EQ(source.pictures_captured(), captured);
  EXPECT_EQ(source.pixels_converted(), converted);
  EXPECT_GE(source.pictures_repeated(), 2u);
  EXPECT_GT(capture_.encoder.unchanged_notes, 0);
  EXPECT_TRUE(WaitForScreen());

  // The encoder waits for a key frame: the unchanged picture goes out on the next pass.
  const int before_request = capture_.encoder.delivered;
  const uint64_t passes_before = source.passes_unchanged();
  capture_.encoder.wants_key_frame = true;
  ASSERT_TRUE(WaitFor([&] { return capture_.encoder.delivered > before_request; }));
  capture_.encoder.wants_key_frame = false;
  EXPECT_LE(source.passes_unchanged(), passes_before + 1);
  EXPECT_EQ(source.pixels_converted(), converted);

  // Small changes: only the 32 x 32 tiles they touch are converted, and what the encoder side
  // gets is exactly the screen.
  struct Change {
    int left, top, width, height;
  };
  const Change changes[] = {{101, 51, 40, 21}, {0, 0, 6, 4}, {200, 100, 1, 1}};
  int step = 0;
  for (const Change& c : changes) {
    ++step;
    const uint64_t converted_before = source.pixels_converted();
    DrawOnRoot(painter_, c.left, c.top, c.width, c.height,
               [step](int x, int y) { return Pattern(x * step + 77, y + 13 * step); });
    ASSERT_TRUE(WaitForScreen()) << step;
    const uint64_t spent = source.pixels_converted() - converted_before;
    // The lent buffer may also miss the animated corner's tile and the earlier changes' tiles
    // (the change may also be caught in two pictures); a whole picture is 76 800.
    EXPECT_GE(spent, static_cast<uint64_t>(c.width) * c.height) << step;
    EXPECT_LE(spent, static_cast<uint64_t>(kWidth) * kHeight / 6) << step;
  }
  EXPECT_TRUE(source.StopDesktopCapture());
}

TEST_F(DamageDrivenCaptureTest, WithoutDamageReportsEveryPassGrabsAndConvertsTheWholeScreen) {
  char dir[] = "/tmp/lumacast_damage_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log_path = std::string(dir) + "/sdk.log";
  ASSERT_TRUE(OpenSdkLog(log_path.c_str(), 1 << 20, false));
  Open({"-extension", "DAMAGE"});
  DesktopFrameSource source(&capture_, server_->name());
  ASSERT_TRUE(source.StartDesktopCapture(false));
  ASSERT_TRUE(WaitFor([&] { return capture_.encoder.delivered >= 10; }));
  EXPECT_TRUE(WaitForScreen());
  EXPECT_TRUE(source.StopDesktopCapture());
  EXPECT_EQ(source.passes_unchanged(), 0u);
  EXPECT_EQ(source.pictures_repeated(), 0u);
  EXPECT_GE(source.pictures_captured(), 10u);
  EXPECT_EQ(source.pixels_converted(),
            source.pictures_captured() * static_cast<uint64_t>(kWidth * kHeight));
  CloseSdkLog();
  const std::string log = ReadFile(log_path);
  const std::string line = "X server reports no screen damage";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);  // once
  std::string command = std::string("rm -rf '") + dir + "'";
  (void)system(command.c_str());
}

}  // namespace
