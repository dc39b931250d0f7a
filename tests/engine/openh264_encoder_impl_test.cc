/*
 * Exercises Openh264EncoderImpl end to end: how FillParams turns a VideoCodec into OpenH264
 * extended parameters, the argument checks and error codes of InitEncode, SetRates and Encode, and
 * real encoding of synthetic pictures. Profile builds a screen-sharing H.264 description, Picture
 * builds an I420 gradient frame, and Collector keeps a copy of each delivered image so that
 * NalTypes can read its Annex-B NAL sequence. Each test owns its own encoder. InitEncode must come
 * before SetRates and Encode, and Encode also needs a registered callback before it returns
 * anything but -7.
 */
#include "engine/codecs/openh264_encoder_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace engine {
namespace {

// Bitrates are given in kbps, and FillParams scales them to bps (1600 becomes 1600000). Every
// profile uses screen-sharing mode, qpMax 48 and keyFrameInterval 2, so the intra period follows
// from fps alone.
VideoCodec Profile(int w, int h, uint8_t fps, uint32_t start, uint32_t min, uint32_t max) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.plName, "OPENH264");
  codec.plType = 125;
  codec.width = static_cast<uint16_t>(w);
  codec.height = static_cast<uint16_t>(h);
  codec.startBitrate = start;
  codec.minBitrate = min;
  codec.maxBitrate = max;
  codec.maxFramerate = fps;
  codec.qpMax = 48;
  codec.keyFrameInterval = 2;
  codec.mode = kScreensharing;
  codec.implType = kVideoCodecImplOpenH264;
  return codec;
}
// Start 1600, min 1000 and max 4000 kbps at 18 fps are the bounds the clamping table in
// SetRatesClampsAndRefuses checks against.
VideoCodec Profile1080p() {
  return Profile(1920, 1080, 18, 1600, 1000, 4000);
}

// Copies the fields of one EncodedImage, with the bytes copied out of image.buffer, so that each
// collected image has storage of its own.
struct Collected {
  FrameType type;
  uint16_t width, height;
  uint32_t timestamp;
  std::vector<uint8_t> bytes;
};

class Collector : public EncodedImageCallback {
 public:
  // Appends in delivery order, so images[i] is the i-th image the encoder emitted, and returns 0
  // for every image.
  int32_t Encoded(const EncodedImage& image) override {
    images.push_back({image.frame_type, image.width, image.height, image.timestamp,
                      std::vector<uint8_t>(image.buffer, image.buffer + image.length)});
    return 0;
  }
  std::vector<Collected> images;
};

// NAL unit types in an Annex-B access unit, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& au) {
  std::vector<int> types;
  // Matches the three-byte start code 00 00 01, which also catches the tail of a four-byte 00 00
  // 00 01. The low five bits of the next byte are the H.264 nal_unit_type. The bound i + 3 < size
  // keeps au[i + 3] inside the buffer, so a start code in the last three bytes is not counted.
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) types.push_back(au[i + 3] & 0x1f);
  }
  return types;
}

I420Frame Picture(int w, int h, int variant) {
  I420Frame f;
  // Chroma width rounds up, so an odd width such as 321 gives 161.
  const int cw = (w + 1) / 2;
  f.CreateEmptyFrame(w, h, w, cw, cw);
  // Luma is indexed as y * w + x, which relies on the luma stride passed above being w.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.buffer(kYPlane)[y * w + x] = static_cast<uint8_t>(x + y + variant);
  // A constant 128 in both chroma planes makes the picture grey, so only luma varies between
  // variants.
  std::memset(f.buffer(kUPlane), 128, f.plane_size(kUPlane));
  std::memset(f.buffer(kVPlane), 128, f.plane_size(kVPlane));
  // The RTP timestamp is 90 per variant, so picture 5 carries 450, the value checked in the
  // key-frame test.
  f.set_timestamp(90 * variant);
  f.set_render_time_ms(variant);
  return f;
}

TEST(Openh264EncoderImplTest, FillsTheExtendedParameters) {
  SEncParamExt p;
  std::memset(&p, 0, sizeof(p));
  Openh264EncoderImpl::FillParams(Profile1080p(), &p);
  // Screen-sharing mode still maps to CAMERA_VIDEO_REAL_TIME usage here.
  EXPECT_EQ(p.iUsageType, CAMERA_VIDEO_REAL_TIME);
  EXPECT_EQ(p.iPicWidth, 1920);
  EXPECT_EQ(p.iPicHeight, 1080);
  EXPECT_EQ(p.iTargetBitrate, 1600000);
  EXPECT_EQ(p.iRCMode, RC_BITRATE_MODE);
  EXPECT_EQ(p.fMaxFrameRate, 18.0f);
  EXPECT_EQ(p.iTemporalLayerNum, 1);
  EXPECT_EQ(p.iSpatialLayerNum, 1);
  EXPECT_EQ(p.sSpatialLayers[0].iVideoWidth, 1920);
  EXPECT_EQ(p.sSpatialLayers[0].iSpatialBitrate, 1600000);
  EXPECT_EQ(p.sSpatialLayers[0].iMaxSpatialBitrate, 4000000);
  EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, PRO_BASELINE);
  EXPECT_EQ(p.sSpatialLayers[0].iDLayerQp, 30);
  EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint, 1200u);
  // 36 = 18 fps × keyFrameInterval 2. The 720p profile below gives 20 × 2 = 40.
  EXPECT_EQ(p.uiIntraPeriod, 36u);
  EXPECT_EQ(p.iNumRefFrame, 1);
  EXPECT_EQ(p.iEntropyCodingModeFlag, 0);
  EXPECT_EQ(p.iMaxBitrate, 4000000);
  EXPECT_EQ(p.iMaxQp, 48);
  EXPECT_EQ(p.iMinQp, 24);
  EXPECT_EQ(p.uiMaxNalSize, 0u);
  EXPECT_FALSE(p.bEnableLongTermReference);
  EXPECT_EQ(p.iMultipleThreadIdc, 0);
  EXPECT_FALSE(p.bEnableDenoise);
  EXPECT_TRUE(p.bEnableBackgroundDetection && p.bEnableAdaptiveQuant &&
              p.bEnableFrameCroppingFlag && p.bEnableSceneChangeDetect);
  EXPECT_FALSE(p.bPrefixNalAddingCtrl || p.bEnableSSEI);

  // p is reused without clearing, so these checks see only the fields this call overwrites.
  Openh264EncoderImpl::FillParams(Profile(1280, 720, 20, 1200, 800, 4000), &p);
  EXPECT_EQ(p.uiIntraPeriod, 40u);
  VideoCodec camera = Profile(640, 480, 30, 500, 100, 1000);
  // Switching to realtime video changes rate control from bitrate mode to quality mode.
  camera.mode = kRealtimeVideo;
  Openh264EncoderImpl::FillParams(camera, &p);
  EXPECT_EQ(p.iRCMode, RC_QUALITY_MODE);
  EXPECT_EQ(p.iMultipleThreadIdc, 1);  // 640 x 480 and below: one thread
}

TEST(Openh264EncoderImplTest, InitEncodeRefusals) {
  struct Case {
    const char* name;
    VideoCodec codec;
    int cores;
    int expected;
  } cases[] = {
      {"zero frame rate", Profile(320, 180, 0, 300, 100, 1000), 1, -4},
      {"max below start", Profile(320, 180, 18, 1600, 100, 1000), 1, -4},
      {"zero width", Profile(0, 180, 18, 300, 100, 1000), 1, -4},
      {"zero height", Profile(320, 0, 18, 300, 100, 1000), 1, -4},
      {"no cores", Profile(320, 180, 18, 300, 100, 1000), 0, -4},
      {"no maximum set", Profile(320, 180, 18, 300, 100, 0), 1, 0},
  };
  // Each case gets a fresh encoder, so an earlier success cannot turn a later case into -1. A
  // maximum of 0 is accepted rather than failing the max-below-start check.
  for (const Case& c : cases) {
    Openh264EncoderImpl encoder;
    EXPECT_EQ(encoder.InitEncode(c.codec, c.cores, 1200), c.expected) << c.name;
  }
  Openh264EncoderImpl encoder;
  ASSERT_EQ(encoder.InitEncode(Profile1080p(), 2, 1200), 0);
  // A second InitEncode without Release is refused with -1, and Release makes the encoder accept a
  // new InitEncode.
  EXPECT_EQ(encoder.InitEncode(Profile1080p(), 2, 1200), -1);  // release first
  encoder.Release();
  EXPECT_EQ(encoder.InitEncode(Profile1080p(), 2, 1200), 0);
}

TEST(Openh264EncoderImplTest, SetRatesClampsAndRefuses) {
  Openh264EncoderImpl encoder;
  // SetRates before InitEncode gives -7, the same code Encode uses when the encoder is not
  // initialised.
  EXPECT_EQ(encoder.SetRates(1600, 18), -7);
  ASSERT_EQ(encoder.InitEncode(Profile1080p(), 2, 1200), 0);
  struct Case {
    uint32_t kbps, fps;
    int result;
    uint32_t stored_kbps, stored_fps;
  } cases[] = {
      {5000, 18, 0, 4000, 18},                           // above the maximum
      {500, 18, 0, 1000, 18},                            // below the minimum
      {1600, 14, 0, 1600, 14}, {1600, 0, -4, 1600, 14},  // frame rate 0 refused, the pair stays
      {1600, 14, 0, 1600, 14},                           // unchanged pair
  };
  // The rows run in order on one encoder, so the stored pair in each row carries over from the row
  // before. For example, the refused frame rate 0 leaves 1600/14 from the previous row.
  for (const Case& c : cases) {
    EXPECT_EQ(encoder.SetRates(c.kbps, c.fps), c.result) << c.kbps << "/" << c.fps;
    EXPECT_EQ(encoder.bitrate_kbps(), c.stored_kbps);
    EXPECT_EQ(encoder.frame_rate(), c.stored_fps);
  }
  // params() reflects only the last accepted pair: 1600 kbps becomes 1600000 bps, and the frame
  // rate 14 lands in spatial layer 0.
  const SEncParamExt p = encoder.params();
  EXPECT_EQ(p.iTargetBitrate, 1600000);
  EXPECT_EQ(p.sSpatialLayers[0].fFrameRate, 14.0f);
}

TEST(Openh264EncoderImplTest, EncodeRefusals) {
  Openh264EncoderImpl encoder;
  const I420Frame picture = Picture(320, 180, 1);
  // The checks run in this order: -7 when not initialised, -7 with no callback, then -4 for an
  // empty frame or a non-I420 type.
  EXPECT_EQ(encoder.Encode(picture, kVideoI420, nullptr, 0), -7);  // not initialised
  ASSERT_EQ(encoder.InitEncode(Profile(320, 180, 18, 300, 100, 1000), 1, 1200), 0);
  EXPECT_EQ(encoder.Encode(picture, kVideoI420, nullptr, 0), -7);  // no callback
  Collector out;
  encoder.RegisterEncodeCompleteCallback(&out);
  EXPECT_EQ(encoder.Encode(I420Frame(), kVideoI420, nullptr, 0), -4);
  EXPECT_EQ(encoder.Encode(picture, kVideoYUY2, nullptr, 0), -4);
  const FrameType skip = kEmptyFrame;
  // A kEmptyFrame request returns success without delivering any image.
  EXPECT_EQ(encoder.Encode(picture, kVideoI420, &skip, 1), 0);
  EXPECT_TRUE(out.images.empty());
}

TEST(Openh264EncoderImplTest, KeyFramesSizeChangesAndAnnexBOutput) {
  Openh264EncoderImpl encoder;
  Collector out;
  encoder.RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(encoder.InitEncode(Profile(320, 180, 18, 300, 100, 1000), 1, 1200), 0);
  const FrameType delta = kVideoFrameDelta, key = kVideoFrameKey;
  // Four delta requests, then a forced key frame, then a picture at twice the size. Six images
  // must come out, so at 300 kbps the encoder skipped none.
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(encoder.Encode(Picture(320, 180, i), kVideoI420, &delta, 1), 0);
  ASSERT_EQ(encoder.Encode(Picture(320, 180, 5), kVideoI420, &key, 1), 0);
  ASSERT_EQ(encoder.Encode(Picture(640, 360, 6), kVideoI420, &delta, 1), 0);
  ASSERT_EQ(out.images.size(), 6u);

  // The first picture and the requested one are IDR pictures with SPS and PPS ahead.
  for (size_t i : {0u, 4u}) {
    EXPECT_EQ(out.images[i].type, kVideoFrameKey) << i;
    const std::vector<int> nals = NalTypes(out.images[i].bytes);
    ASSERT_GE(nals.size(), 3u);
    EXPECT_EQ(nals[0], 7);
    EXPECT_EQ(nals[1], 8);
    EXPECT_EQ(nals.back(), 5);
  }
  EXPECT_EQ(out.images[2].type, kVideoFrameDelta);
  // A delta picture ends in a non-IDR slice (type 1), and its bytes start with either a four-byte
  // or a three-byte start code.
  EXPECT_EQ(NalTypes(out.images[2].bytes).back(), 1);
  const std::vector<uint8_t>& au = out.images[2].bytes;
  EXPECT_TRUE((au[0] == 0 && au[1] == 0 && au[2] == 0 && au[3] == 1) ||
              (au[0] == 0 && au[1] == 0 && au[2] == 1));
  EXPECT_EQ(out.images[4].timestamp, 450u);

  // The new size reaches the running encoder.
  EXPECT_EQ(out.images[5].width, 640);
  EXPECT_EQ(out.images[5].height, 360);
  EXPECT_EQ(encoder.params().iPicWidth, 640);
}

}  // namespace
}  // namespace engine
