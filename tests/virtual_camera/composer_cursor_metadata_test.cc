// The composer over a screen whose cursor comes with the pictures (the portal source's cursor
// metadata), through a fake capturer: drawn in at its hotspot for an old box (into a patch when
// the picture is lent read-only), with its places counted as changed and the picture put back
// by Release; for a box with the cursor channel,
// handed to the sink (the picture's size first) and kept out of the picture; and left alone when
// the pictures carry it already.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "virtual_camera/desktop_composer.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr uint8_t kGrey = 0x40;

class FakeCapturer : public ScreenCapturer {
 public:
  explicit FakeCapturer(CursorSupply supply, bool read_only = false) : supply_(supply) {
    frame_.read_only = read_only;
    pixels_.assign(kWidth * kHeight * 4, kGrey);
    frame_.width = kWidth;
    frame_.height = kHeight;
    frame_.stride = kWidth * 4;
    frame_.data = pixels_.data();
  }
  bool Init() override { return true; }
  DesktopFrame* Capture() override {
    frame_.updated.clear();  // the screen itself did not change
    return &frame_;
  }
  bool ScreenChanged(bool) override { return false; }
  int wait_fd() const override { return -1; }
  bool events_queued() const override { return false; }
  bool lost() const override { return false; }
  CaptureFailure failure() const override { return CaptureFailure::kNone; }
  CursorSupply cursor_supply() const override { return supply_; }
  void TakeCursor(MouseCursorMonitor::Callback* callback) override {
    ++takes;
    if (shape) callback->OnMouseCursor(std::move(shape));
    if (moved) callback->OnMouseCursorPosition(MouseCursorMonitor::INSIDE, position);
    moved = false;
  }

  std::unique_ptr<MouseCursor> shape;
  bool moved = false;
  DesktopVector position;
  int takes = 0;

 private:
  CursorSupply supply_;
  std::vector<uint8_t> pixels_;
  DesktopFrame frame_;
};

// A 4 x 4 opaque red cursor with its hotspot at (1, 2).
std::unique_ptr<MouseCursor> RedCursor() {
  auto cursor = std::make_unique<MouseCursor>();
  cursor->width = cursor->height = 4;
  cursor->hotspot = DesktopVector{1, 2};
  for (int i = 0; i < 16; ++i) cursor->pixels.insert(cursor->pixels.end(), {0, 0, 255, 255});
  return cursor;
}

// What the picture shows at (x, y): its patch there, else its own pixel.
bool IsRed(const DesktopFrame& frame, int x, int y) {
  const DesktopRect& r = frame.patch_rect;
  const uint8_t* p = frame.patch && r.Contains(x, y)
                         ? frame.patch + (y - r.top) * frame.patch_stride + (x - r.left) * 4
                         : frame.data + y * frame.stride + x * 4;
  return p[0] == 0 && p[1] == 0 && p[2] == 255;
}

bool OwnPixelIsGrey(const DesktopFrame& frame, int x, int y) {
  return frame.data[y * frame.stride + x * 4] == kGrey;
}

class RecordingSink : public CursorSink {
 public:
  void OnScreenSize(int32_t width, int32_t height) override {
    calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  void OnMouseCursor(std::unique_ptr<MouseCursor> cursor) override {
    calls.push_back("shape " + std::to_string(cursor->width));
  }
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState,
                             const DesktopVector& position) override {
    calls.push_back("at " + std::to_string(position.x) + "," + std::to_string(position.y));
  }
  std::vector<std::string> calls;
};

TEST(ComposerCursorMetadata, DrawnInAtItsHotspotForAnOldBoxAndTakenOutAgain) {
  struct Case {
    bool read_only;
    DesktopRect first, second;  // the cursor's places as the picture's changes
  } cases[] = {
      {false, {9, 18, 4, 4}, {29, 3, 4, 4}},
      {true, {8, 18, 6, 4}, {28, 2, 6, 6}},  // a patch, with even corners
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_only ? "read-only" : "own picture");
    auto capturer =
        std::make_unique<FakeCapturer>(ScreenCapturer::CursorSupply::kMetadata, c.read_only);
    FakeCapturer* fake = capturer.get();
    DesktopComposer composer(true, std::move(capturer), nullptr);
    ASSERT_TRUE(composer.Start());
    EXPECT_EQ(composer.cursor_monitor(), nullptr);  // no X server is asked

    fake->shape = RedCursor();
    fake->moved = true;
    fake->position = DesktopVector{10, 20};
    EXPECT_TRUE(composer.Poll());  // the cursor's news is a change
    DesktopFrame* frame = composer.Capture();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(IsRed(*frame, 9, 18));
    EXPECT_TRUE(IsRed(*frame, 12, 21));
    EXPECT_FALSE(IsRed(*frame, 8, 18));
    EXPECT_FALSE(IsRed(*frame, 13, 21));
    EXPECT_EQ(OwnPixelIsGrey(*frame, 9, 18), c.read_only);
    EXPECT_EQ(frame->updated, (std::vector<DesktopRect>{c.first}));
    composer.Release(frame);
    EXPECT_FALSE(IsRed(*frame, 9, 18));

    // Moved: both places count as changed.
    fake->moved = true;
    fake->position = DesktopVector{30, 5};
    EXPECT_TRUE(composer.Poll());
    frame = composer.Capture();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(IsRed(*frame, 29, 3));
    EXPECT_FALSE(IsRed(*frame, 9, 18));
    EXPECT_EQ(frame->updated, (std::vector<DesktopRect>{c.first, c.second}));
    composer.Release(frame);

    // Resting: no change.
    EXPECT_FALSE(composer.Poll());
  }
}

TEST(ComposerCursorMetadata, HandedToTheSinkForANewBoxAfterThePicturesSize) {
  auto capturer = std::make_unique<FakeCapturer>(ScreenCapturer::CursorSupply::kMetadata);
  FakeCapturer* fake = capturer.get();
  RecordingSink sink;
  DesktopComposer composer(false, std::move(capturer), nullptr, &sink);
  ASSERT_TRUE(composer.Start());

  fake->shape = RedCursor();
  fake->moved = true;
  fake->position = DesktopVector{10, 20};
  // Before the first picture the sink cannot place a position: the news waits.
  composer.Poll();
  EXPECT_TRUE(sink.calls.empty());
  DesktopFrame* frame = composer.Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(IsRed(*frame, 10, 20));
  EXPECT_TRUE(frame->updated.empty());
  composer.Release(frame);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"size 64x48", "shape 4", "at 10,20"}));

  fake->moved = true;
  fake->position = DesktopVector{11, 20};
  EXPECT_FALSE(composer.Poll());  // the picture did not change for the cursor
  EXPECT_EQ(sink.calls.back(), "at 11,20");
}

TEST(ComposerCursorMetadata, ACursorInThePicturesIsLeftAlone) {
  auto capturer = std::make_unique<FakeCapturer>(ScreenCapturer::CursorSupply::kInPicture);
  FakeCapturer* fake = capturer.get();
  RecordingSink sink;
  DesktopComposer composer(true, std::move(capturer), nullptr, &sink);
  ASSERT_TRUE(composer.Start());
  EXPECT_EQ(composer.cursor_monitor(), nullptr);
  composer.Poll();
  ASSERT_NE(composer.Capture(), nullptr);
  EXPECT_EQ(fake->takes, 0);
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
