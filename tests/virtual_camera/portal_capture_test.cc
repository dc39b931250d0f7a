// The portal screen source against the real protocol pieces, all private to the test: its own
// session bus with the stand-in portal, a real PipeWire daemon with WirePlumber, and the stand-in
// desktop stream (padded shared-memory rows, a buffer per change, damage and cursor metadata).
// What the capturer hands on must be the desktop's picture exactly, in every pixel order; later
// pictures list only the tiles that changed; sizes follow the desktop; the cursor comes as
// metadata; and every failure (refusal, no portal, the desktop ending the sharing) is reported
// with its reason. Waits are for conditions on the capturer's own wake descriptor.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture_failure.h"
#include "platform/portal_screen_capturer.h"
#include "platform/restore_token_store.h"
#include "virtual_camera/cursor_sink.h"
#include "virtual_camera/desktop_composer.h"
#include "tests/platform/portal_session.h"
#include "tools/pipewire_producer/desktop_pattern.h"

namespace {

constexpr int kWaitMs = 10000;

class PortalCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.ok()) << session_.error(); }

  // Starts the stand-in desktop and portal and enters the session.
  void StartDesktop(const std::vector<std::string>& producer,
                    const std::vector<std::string>& portal = {}) {
    ASSERT_GT(session_.StartProducer(producer), 0) << session_.error();
    ASSERT_TRUE(session_.StartPortal(portal)) << session_.error();
    session_.EnterEnvironment();
    ClearCaptureFailure();
  }

  // Waits until the capturer has news and returns the picture then; null on time-out.
  static DesktopFrame* NextPicture(PortalScreenCapturer* capturer) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      if (capturer->ScreenChanged()) {
        if (DesktopFrame* frame = capturer->Capture()) return frame;
        if (capturer->lost()) return nullptr;
      }
      pollfd fd{capturer->wait_fd(), POLLIN, 0};
      poll(&fd, 1, 100);
    }
    return nullptr;
  }

  PortalSession session_;
};

bool InSquare(int x, int y, int left, int top) {
  using desktop_pattern::kSquareSize;
  return x >= left && x < left + kSquareSize && y >= top && y < top + kSquareSize;
}

uint32_t PixelAt(const DesktopFrame& frame, int x, int y) {
  const uint8_t* p = frame.data + static_cast<size_t>(y) * frame.stride + x * 4;
  return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

// Every pixel is the stand-in's background or its white square somewhere on the square's band.
::testing::AssertionResult ShowsTheDesktop(const DesktopFrame& frame) {
  const int top = desktop_pattern::SquareTop(frame.height);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const uint32_t got = PixelAt(frame, x, y);
      const uint32_t want =
          desktop_pattern::Background(x, y, frame.width, frame.height) & 0xffffff;
      const bool in_band = y >= top && y < top + desktop_pattern::kSquareSize;
      if (got == want || (in_band && got == 0xffffff)) continue;
      return ::testing::AssertionFailure()
             << "pixel " << x << "," << y << " is " << std::hex << got << ", not " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(PortalCaptureTest, EveryPixelOrderWithPaddedRowsGivesTheDesktopExactly) {
  for (const char* format : {"BGRx", "BGRA", "RGBx", "RGBA"}) {
    SCOPED_TRACE(format);
    PortalSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_GT(session.StartProducer({"--size", "200x120", "--format", format, "--row-padding",
                                     "76", "--still"}),
              0)
        << session.error();
    ASSERT_TRUE(session.StartPortal()) << session.error();
    session.EnterEnvironment();
    PortalScreenCapturer capturer;
    ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message << session.Log("producer.log");
    DesktopFrame* frame = NextPicture(&capturer);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 200);
    EXPECT_EQ(frame->height, 120);
    ASSERT_EQ(frame->updated.size(), 1u);  // the first picture is wholly new
    EXPECT_EQ(frame->updated[0], (DesktopRect{0, 0, 200, 120}));
    EXPECT_TRUE(ShowsTheDesktop(*frame));
    EXPECT_TRUE(InSquare(5, desktop_pattern::SquareTop(120) + 5, 0,
                         desktop_pattern::SquareTop(120)) &&
                PixelAt(*frame, 5, desktop_pattern::SquareTop(120) + 5) == 0xffffff);
  }
}

TEST_F(PortalCaptureTest, AMovingDesktopGivesOnlyItsChangedTiles) {
  StartDesktop({"--size", "640x480", "--moves-per-second", "20"});
  PortalScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
  ASSERT_NE(NextPicture(&capturer), nullptr);
  for (int i = 0; i < 5; ++i) {
    DesktopFrame* frame = NextPicture(&capturer);
    ASSERT_NE(frame, nullptr);
    int64_t area = 0;
    for (const DesktopRect& r : frame->updated) {
      area += int64_t{r.width} * r.height;
      EXPECT_EQ(r.left % PipeWireScreenStream::kTile, 0);
      EXPECT_EQ(r.top % PipeWireScreenStream::kTile, 0);
    }
    // The square's old and new places, widened to tiles: a small part of the picture.
    EXPECT_GT(area, 0);
    EXPECT_LE(area, 640 * 480 / 8);
    EXPECT_TRUE(ShowsTheDesktop(*frame));
  }
}

TEST_F(PortalCaptureTest, FollowsTheDesktopsSizeChange) {
  StartDesktop({"--size", "320x240", "--moves-per-second", "10", "--resize-to", "256x160",
                "--resize-after", "0.3"});
  PortalScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
  DesktopFrame* frame = nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < end) {
    frame = NextPicture(&capturer);
    if (!frame || frame->width == 256) break;
  }
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 256);
  EXPECT_EQ(frame->height, 160);
  EXPECT_EQ(frame->updated[0], (DesktopRect{0, 0, 256, 160}));
  EXPECT_TRUE(ShowsTheDesktop(*frame));
}

// The capture thread reads the desktop's buffer in place: a size change meanwhile, which takes
// the stream's buffers away, must leave the lent one readable until it is given back.
TEST_F(PortalCaptureTest, ASizeChangeWhileAPictureIsReadLeavesItReadable) {
  StartDesktop({"--size", "320x240", "--moves-per-second", "10", "--resize-to", "256x160",
                "--resize-after", "0.5"});
  PortalScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
  DesktopFrame* frame = NextPicture(&capturer);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, 320);
  // Held (no Release, no new pass) until the desktop changed its size and PipeWire had its
  // chance to take the buffers away.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (session_.Log("producer.log").find("size 256x160") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    pollfd fd{capturer.wait_fd(), POLLIN, 0};
    poll(&fd, 1, 50);
  }
  ASSERT_NE(session_.Log("producer.log").find("size 256x160"), std::string::npos);
  pollfd fd{capturer.wait_fd(), POLLIN, 0};
  poll(&fd, 1, 500);
  EXPECT_TRUE(ShowsTheDesktop(*frame));
  capturer.Release();
  while (std::chrono::steady_clock::now() < end) {
    frame = NextPicture(&capturer);
    if (!frame || frame->width == 256) break;
  }
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 256);
  EXPECT_TRUE(ShowsTheDesktop(*frame));
}

// Records what the capturer reports of the cursor.
class CursorRecorder : public MouseCursorMonitor::Callback {
 public:
  void OnMouseCursor(std::unique_ptr<MouseCursor> cursor) override { shape = std::move(cursor); }
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                             const DesktopVector& where) override {
    ++positions;
    inside = state == MouseCursorMonitor::INSIDE;
    position = where;
  }
  std::unique_ptr<MouseCursor> shape;
  int positions = 0;
  bool inside = false;
  DesktopVector position;
};

TEST_F(PortalCaptureTest, CursorComesAsMetadataWhenThePortalOffersIt) {
  StartDesktop({"--size", "320x240"});
  PortalScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
  EXPECT_EQ(capturer.cursor_supply(), ScreenCapturer::CursorSupply::kMetadata);
  CursorRecorder recorder;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while ((!recorder.shape || recorder.positions == 0) && std::chrono::steady_clock::now() < end) {
    ASSERT_NE(NextPicture(&capturer), nullptr);
    capturer.TakeCursor(&recorder);
  }
  ASSERT_NE(recorder.shape, nullptr);
  EXPECT_GT(recorder.shape->width, 0);
  EXPECT_EQ(recorder.shape->pixels.size(),
            static_cast<size_t>(recorder.shape->width) * recorder.shape->height * 4);
  EXPECT_GT(recorder.positions, 0);
  EXPECT_NE(session_.PortalLog().find("\"cursor_mode\": 4"), std::string::npos)
      << session_.PortalLog();
}

TEST_F(PortalCaptureTest, WithoutCursorMetadataTheCursorIsAskedForInThePicture) {
  StartDesktop({"--size", "320x240", "--still"}, {"--no-cursor-metadata"});
  PortalScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
  EXPECT_EQ(capturer.cursor_supply(), ScreenCapturer::CursorSupply::kInPicture);
  EXPECT_NE(session_.PortalLog().find("\"cursor_mode\": 2"), std::string::npos)
      << session_.PortalLog();
}

TEST_F(PortalCaptureTest, TheUsersChoiceIsRememberedAndOfferedOnTheNextStart) {
  StartDesktop({"--size", "320x240", "--still"}, {"--session-handle-as-path"});
  {
    PortalScreenCapturer capturer;
    ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
  }
  const std::string token = LoadScreenCastRestoreToken();
  ASSERT_FALSE(token.empty());
  EXPECT_NE(session_.PortalLog().find("\"persist_mode\": 2"), std::string::npos);
  {
    PortalScreenCapturer capturer;
    ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
    ASSERT_NE(NextPicture(&capturer), nullptr);
  }
  EXPECT_NE(session_.PortalLog().find("\"restore_token\": \"" + token + "\""), std::string::npos)
      << session_.PortalLog();
}

TEST_F(PortalCaptureTest, TheScreenIsKeptOnWhileCapturingAndReleasedAfter) {
  StartDesktop({"--size", "320x240", "--still"});
  {
    PortalScreenCapturer capturer;
    ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
    EXPECT_NE(session_.PortalLog().find("\"flags\": 8"), std::string::npos) << session_.PortalLog();
    EXPECT_EQ(session_.PortalLog().find("InhibitReleased"), std::string::npos);
  }
  EXPECT_NE(session_.PortalLog().find("InhibitReleased"), std::string::npos);
  EXPECT_NE(session_.PortalLog().find("SessionClosed"), std::string::npos);
}

TEST_F(PortalCaptureTest, FailuresSayWhy) {
  const struct {
    const char* what;
    std::vector<std::string> portal;  // empty: no portal on the bus
    CaptureFailure want;
    const char* words;
  } cases[] = {
      {"the user refuses", {"--refuse-start"}, CaptureFailure::kRefused, "refused"},
      {"no ScreenCast", {"--without-screencast"}, CaptureFailure::kNoPortal,
       "screen sharing needs xdg-desktop-portal with a ScreenCast backend for this desktop"},
      {"no portal", {}, CaptureFailure::kNoPortal,
       "screen sharing needs xdg-desktop-portal with a ScreenCast backend for this desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortalSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_GT(session.StartProducer({"--still"}), 0) << session.error();
    if (!c.portal.empty()) {
      ASSERT_TRUE(session.StartPortal(c.portal)) << session.error();
    }
    session.EnterEnvironment();
    ClearCaptureFailure();
    PortalScreenCapturer capturer;
    EXPECT_FALSE(capturer.Init());
    EXPECT_EQ(capturer.failure(), c.want);
    EXPECT_EQ(LastCaptureFailure().failure, c.want);
    EXPECT_NE(LastCaptureFailure().message.find(c.words), std::string::npos)
        << LastCaptureFailure().message;
    EXPECT_EQ(capturer.Capture(), nullptr);
    EXPECT_EQ(session.PortalLog().find("OpenPipeWireRemote"), std::string::npos);
  }
}

TEST_F(PortalCaptureTest, TheDesktopEndingTheSharingEndsTheCapture) {
  StartDesktop({"--size", "320x240", "--moves-per-second", "10"}, {"--end-stream-after", "0.5"});
  PortalScreenCapturer capturer;
  ASSERT_TRUE(capturer.Init()) << LastCaptureFailure().message;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!capturer.lost() && std::chrono::steady_clock::now() < end) NextPicture(&capturer);
  ASSERT_TRUE(capturer.lost());
  EXPECT_EQ(capturer.failure(), CaptureFailure::kStreamEnded);
  EXPECT_EQ(capturer.Capture(), nullptr);
  EXPECT_NE(LastCaptureFailure().message.find("stopped the screen sharing"), std::string::npos);
}

// The cursor channel's end: counts what reaches it.
class CountingCursorSink : public CursorSink {
 public:
  void OnMouseCursor(std::unique_ptr<MouseCursor>) override { ++shapes; }
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState, const DesktopVector&) override {
    ++positions;
  }
  void OnScreenSize(int32_t, int32_t) override {}
  int shapes = 0;
  int positions = 0;
};

// What a run of the composer's passes (as the screen source makes them) gave after the first
// picture: how many pictures, and the largest changed area of one.
struct PassesRun {
  int pictures = 0;
  int64_t largest_area = 0;
};

// Makes passes until `done` says so or the wait ends.
PassesRun MakePasses(DesktopComposer* composer, const std::function<bool(const PassesRun&)>& done) {
  PassesRun run;
  bool first = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done(run) && std::chrono::steady_clock::now() < end) {
    if (!composer->Poll()) {
      composer->WaitForChange(100);
      continue;
    }
    DesktopFrame* frame = composer->Capture();
    if (!frame) continue;
    if (!first) {
      ++run.pictures;
      int64_t area = 0;
      for (const DesktopRect& r : frame->updated) area += int64_t{r.width} * r.height;
      run.largest_area = std::max(run.largest_area, area);
    }
    first = false;
    composer->Release(frame);
  }
  return run;
}

// A desktop on which only the pointer moves sends buffers with cursor metadata and no picture.
// For a box that draws the cursor itself, that moves the box's cursor and makes no picture.
TEST_F(PortalCaptureTest, PointerOnlyBuffersMoveTheBoxesCursorAndMakeNoPicture) {
  StartDesktop({"--size", "320x240", "--pointer-only"});
  CountingCursorSink sink;
  DesktopComposer composer(false, std::make_unique<PortalScreenCapturer>(), nullptr, &sink);
  ASSERT_TRUE(composer.Start()) << LastCaptureFailure().message;
  const PassesRun run = MakePasses(&composer, [&](const PassesRun&) { return sink.positions >= 15; });
  EXPECT_GE(sink.positions, 15);
  EXPECT_EQ(sink.shapes, 1);
  EXPECT_EQ(run.pictures, 0);
}

// For an old box the cursor is drawn in: each move is a picture whose change is the cursor's
// old and new places (in a patch beside the picture: the desktop's buffer is only lent for
// reading).
TEST_F(PortalCaptureTest, PointerOnlyBuffersChangeOnlyTheDrawnCursorsPlaces) {
  StartDesktop({"--size", "320x240", "--pointer-only"});
  DesktopComposer composer(true, std::make_unique<PortalScreenCapturer>(), nullptr);
  ASSERT_TRUE(composer.Start()) << LastCaptureFailure().message;
  const PassesRun run = MakePasses(&composer, [](const PassesRun& r) { return r.pictures >= 10; });
  EXPECT_GE(run.pictures, 10);
  EXPECT_GT(run.largest_area, 0);
  EXPECT_LE(run.largest_area, 320 * 240 / 8);
}

}  // namespace
