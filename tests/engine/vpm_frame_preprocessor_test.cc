#include "engine/video_processing/vpm_frame_preprocessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace engine {
namespace {

constexpr uint8_t kY = 200, kU = 50, kV = 220;

// A packed I420 picture with flat planes.
I420Frame FlatFrame(int w, int h) {
  I420Frame frame;
  const int cw = I420Frame::ChromaSize(w);
  EXPECT_EQ(frame.CreateEmptyFrame(w, h, w, cw, cw), 0);
  std::memset(frame.buffer(kYPlane), kY, frame.plane_size(kYPlane));
  std::memset(frame.buffer(kUPlane), kU, frame.plane_size(kUPlane));
  std::memset(frame.buffer(kVPlane), kV, frame.plane_size(kVPlane));
  frame.set_timestamp(1234);
  frame.set_render_time_ms(5678);
  return frame;
}

// Checks every byte of one plane: `value` inside [row0, row0+rows) x [col0, col0+cols), the bar
// colour elsewhere.
void ExpectPlane(const I420Frame& f, PlaneType p, int row0, int rows, int col0, int cols,
                 uint8_t value, uint8_t bar) {
  const int height = p == kYPlane ? f.height() : I420Frame::ChromaSize(f.height());
  const int width = p == kYPlane ? f.width() : I420Frame::ChromaSize(f.width());
  int wrong = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const bool inside = r >= row0 && r < row0 + rows && c >= col0 && c < col0 + cols;
      if (f.buffer(p)[r * f.stride(p) + c] != (inside ? value : bar)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "plane " << p;
}

TEST(VPMFramePreprocessorTest, PadFrameCentresThePictureByteForByte) {
  struct Case {
    int w, h;
    int padded_w, padded_h;
    int y_row, y_col, c_row, c_col;
  } cases[] = {
      {1024, 768, 1366, 768, 0, 171, 0, 85},     // bars left and right, odd 1365 made even
      {1280, 1024, 1820, 1024, 0, 270, 0, 135},  // bars left and right
      {2560, 1080, 2560, 1440, 180, 0, 90, 0},   // bars above and below
      {101, 300, 534, 300, 0, 216, 0, 108},      // odd width: 533 made even, chroma 51 of 267
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const I420Frame src = FlatFrame(c.w, c.h);
    I420Frame out;
    ASSERT_EQ(VPMFramePreprocessor::PadFrame(src, 1920, 1080, &out), 0);
    EXPECT_EQ(out.width(), c.padded_w);
    EXPECT_EQ(out.height(), c.padded_h);
    EXPECT_EQ(out.stride(kYPlane), c.padded_w);
    EXPECT_EQ(out.stride(kUPlane), (c.padded_w + 1) / 2);
    EXPECT_EQ(out.timestamp(), 1234u);
    EXPECT_EQ(out.render_time_ms(), 5678);
    const int cw = I420Frame::ChromaSize(c.w), ch = I420Frame::ChromaSize(c.h);
    ExpectPlane(out, kYPlane, c.y_row, c.h, c.y_col, c.w, kY, 0);
    ExpectPlane(out, kUPlane, c.c_row, ch, c.c_col, cw, kU, 128);
    ExpectPlane(out, kVPlane, c.c_row, ch, c.c_col, cw, kV, 128);
  }
}

TEST(VPMFramePreprocessorTest, PadsOrStretchesByTheAspectRule) {
  struct Case {
    int w, h, tw, th;
    bool output;      // an output picture (else: encode the input)
    bool left_black;  // the first luma column of the output is a black bar
  } cases[] = {
      {1920, 1080, 1920, 1080, false, false},  // target size passes unchanged
      {1920, 1200, 1920, 1080, true, false},   // d 0.18: stretched
      {1366, 768, 1920, 1080, true, false},    // stretched
      {1280, 720, 1920, 1080, true, false},    // exactly 16:9: scaled, no bars
      {1024, 768, 1920, 1080, true, true},     // d 0.44: padded, then scaled
      {46, 20, 40, 20, true, false},           // d 0.3 (just below in floating point): stretched
      {33, 20, 40, 20, true, true},            // d 0.35: padded to 40 x 20, no scaling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th);
    VPMFramePreprocessor vpm;
    vpm.EnableCrop(false);
    ASSERT_EQ(vpm.SetTargetResolution(c.tw, c.th, 18), 0);
    const I420Frame src = FlatFrame(c.w, c.h);
    const I420Frame* out = nullptr;
    ASSERT_EQ(vpm.PreprocessFrame(src, &out), 0);
    ASSERT_EQ(out != nullptr, c.output);
    if (out == nullptr) continue;
    EXPECT_EQ(out->width(), c.tw);
    EXPECT_EQ(out->height(), c.th);
    EXPECT_EQ(out->timestamp(), 1234u);
    EXPECT_EQ(out->buffer(kYPlane)[c.th / 2 * out->stride(kYPlane)], c.left_black ? 0 : kY);
    EXPECT_EQ(out->buffer(kYPlane)[c.th / 2 * out->stride(kYPlane) + c.tw / 2], kY);
  }
}

TEST(VPMFramePreprocessorTest, PaddedPictureIsBoxScaledLikeLibyuv) {
  // 1024 x 768 to 1920 x 1080: padded to 1366 x 768 (171 black columns each side), then scaled by
  // 1920/1366: the bar is about 240 columns wide in the output.
  VPMFramePreprocessor vpm;
  vpm.EnableCrop(false);
  vpm.SetTargetResolution(1920, 1080, 18);
  const I420Frame src = FlatFrame(1024, 768);
  const I420Frame* out = nullptr;
  ASSERT_EQ(vpm.PreprocessFrame(src, &out), 0);
  ASSERT_NE(out, nullptr);
  const uint8_t* row = out->buffer(kYPlane) + 540 * out->stride(kYPlane);
  EXPECT_EQ(row[238], 0);
  EXPECT_EQ(row[242], kY);
  EXPECT_EQ(row[1920 - 239], 0);
  EXPECT_EQ(row[1920 - 243], kY);
}

TEST(VPMFramePreprocessorTest, ErrorsAndSizeChanges) {
  VPMFramePreprocessor vpm;
  vpm.EnableCrop(false);
  EXPECT_EQ(vpm.SetTargetResolution(0, 1080, 18), -1);
  EXPECT_EQ(vpm.SetTargetResolution(1920, 1080, 0), -1);
  ASSERT_EQ(vpm.SetTargetResolution(640, 360, 18), 0);
  const I420Frame* out = reinterpret_cast<const I420Frame*>(&vpm);
  I420Frame empty;
  EXPECT_EQ(vpm.PreprocessFrame(empty, &out), -3);
  EXPECT_EQ(out, nullptr);

  // The screen changes size while streaming: each picture is handled afresh.
  for (const auto& size : {std::make_pair(1024, 768), std::make_pair(1920, 1200),
                           std::make_pair(2560, 1080), std::make_pair(1024, 768)}) {
    const I420Frame src = FlatFrame(size.first, size.second);
    ASSERT_EQ(vpm.PreprocessFrame(src, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), 640);
    EXPECT_EQ(out->height(), 360);
  }
}

TEST(VPMFramePreprocessorTest, AProcessedRepeatKeepsItsContentIdUntilTheSettingsChange) {
  VPMFramePreprocessor vpm;
  ASSERT_EQ(vpm.SetTargetResolution(640, 360, 18), 0);
  for (bool crop : {false, true}) {
    vpm.EnableCrop(crop);
    I420Frame src = FlatFrame(1024, 768);
    src.set_content_id(7);
    const I420Frame* out = nullptr;
    ASSERT_EQ(vpm.PreprocessFrame(src, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->content_id(), 0u) << "the first picture after new settings is a new one";
    ASSERT_EQ(vpm.PreprocessFrame(src, &out), 0);
    EXPECT_EQ(out->content_id(), 7u) << "the same source processed the same way";
  }
}

TEST(VPMFramePreprocessorTest, CropOnCutsTheCentreInsteadOfPadding) {
  VPMFramePreprocessor vpm;  // crop is on by default
  vpm.SetTargetResolution(320, 180, 18);
  I420Frame src = FlatFrame(400, 300);
  // Mark the top rows: a centre crop to 16:9 removes them.
  std::memset(src.buffer(kYPlane), 0, 400 * 10);
  const I420Frame* out = nullptr;
  ASSERT_EQ(vpm.PreprocessFrame(src, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->width(), 320);
  EXPECT_EQ(out->height(), 180);
  EXPECT_EQ(out->buffer(kYPlane)[0], kY);
}

}  // namespace
}  // namespace engine
