/*
 * Wraps OpenH264 as the desktop stream's H.264 encoder. InitEncode creates and configures it.
 * Encode hands it one I420 picture and delivers the resulting Annex-B access unit from output_ to
 * the registered callback. SetRates pushes clamped rate changes into it. Each access unit OpenH264
 * puts out passes through skip_.Follow before delivery, which lets skip_.Make answer a later
 * unchanged, settled picture with a repeat picture instead of calling OpenH264. param_ mirrors
 * what OpenH264 was last given and is read by UpdateFrameSize, SetRates and params(). All
 * non-static public methods take lock_, and the private helpers run under the lock Encode already
 * holds.
 */
#include "engine/codecs/openh264_encoder_impl.h"

#include <cstring>
#include <new>

#include "engine/video_engine/trace.h"
#include "mmpcommon/sdk_log.h"

namespace engine {
namespace {

constexpr int kColorFormatI420 = videoFormatI420;  // 23
constexpr int kThreadSingleMaxPixels = 307200;     // 640 x 480
constexpr unsigned int kSliceSizeConstraint = 1200;
constexpr int kLayerQp = 30;
constexpr int kMaxQp = 48;
constexpr int kMinQp = 24;
// An access unit of a 1080p picture rarely exceeds this; the buffer grows when one does.
constexpr size_t kInitialOutputBytes = 512 * 1024;

}  // namespace

Openh264EncoderImpl::~Openh264EncoderImpl() {
  Release();
}

// The pixel count is taken in 64 bits so large sizes cannot overflow int: 640 x 480 = 307200 gets
// 1 thread, and 1280 x 720 = 921600 gets 0.
unsigned short Openh264EncoderImpl::ThreadsFor(int width, int height) {
  return static_cast<int64_t>(width) * height <= kThreadSingleMaxPixels ? 1 : 0;
}

void Openh264EncoderImpl::FillParams(const VideoCodec& codec, SEncParamExt* param) {
  param->iUsageType = CAMERA_VIDEO_REAL_TIME;
  param->iPicWidth = codec.width;
  param->iPicHeight = codec.height;
  // Codec rates are in kbit/s and OpenH264 takes bit/s, so a start of 1500 becomes 1500000.
  param->iTargetBitrate = static_cast<int>(codec.startBitrate * 1000);
  // Screen sharing uses bitrate-mode rate control; every other codec mode uses quality mode.
  param->iRCMode = codec.mode == kScreensharing ? RC_BITRATE_MODE : RC_QUALITY_MODE;
  param->fMaxFrameRate = codec.maxFramerate;
  param->iTemporalLayerNum = codec.numberOfTemporalLayers;
  param->iSpatialLayerNum = 1;

  SSpatialLayerConfig& layer = param->sSpatialLayers[0];
  layer.iVideoWidth = codec.width;
  layer.iVideoHeight = codec.height;
  layer.fFrameRate = codec.maxFramerate;
  layer.iSpatialBitrate = static_cast<int>(codec.startBitrate * 1000);
  layer.iMaxSpatialBitrate = static_cast<int>(codec.maxBitrate * 1000);
  layer.uiProfileIdc = PRO_BASELINE;
  // uiLevelIdc keeps the encoder's default.
  layer.iDLayerQp = kLayerQp;
  // Automatic slicing: this OpenH264 spells it as a fixed slice count of 0 (one per core).
  layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
  layer.sSliceArgument.uiSliceNum = 0;
  layer.sSliceArgument.uiSliceSizeConstraint = kSliceSizeConstraint;

  // Intra period counted in pictures: 15 frames/s with a key-frame interval of 4 gives an IDR
  // every 60 pictures.
  param->uiIntraPeriod = static_cast<unsigned int>(codec.maxFramerate) *
                         static_cast<unsigned int>(codec.keyFrameInterval);
  param->iNumRefFrame = 1;
  param->eSpsPpsIdStrategy = CONSTANT_ID;
  param->bPrefixNalAddingCtrl = false;
  param->bEnableSSEI = false;
  param->iPaddingFlag = 0;
  // CAVLC entropy coding; H264SkipPictures makes no pictures for CABAC streams, so this keeps made
  // pictures possible.
  param->iEntropyCodingModeFlag = 0;
  // bEnableFrameSkip keeps the encoder's default.
  param->iMaxBitrate = static_cast<int>(codec.maxBitrate * 1000);
  param->iMaxQp = kMaxQp;
  param->iMinQp = kMinQp;
  param->uiMaxNalSize = 0;
  param->bEnableLongTermReference = false;
  param->iLTRRefNum = 1;
  param->iLtrMarkPeriod = 0;
  param->iMultipleThreadIdc = ThreadsFor(codec.width, codec.height);
  param->iLoopFilterDisableIdc = 0;
  param->iLoopFilterAlphaC0Offset = 0;
  param->iLoopFilterBetaOffset = 0;
  param->bEnableDenoise = false;
  param->bEnableBackgroundDetection = true;
  param->bEnableAdaptiveQuant = true;
  param->bEnableFrameCroppingFlag = true;
  param->bEnableSceneChangeDetect = true;
}

int Openh264EncoderImpl::InitEncode(const VideoCodec& codec, int number_of_cores,
                                    size_t /*max_payload_size*/) {
  SDK_LOGT_INFO(
      "mmpc_rte", "Openh264EncoderImpl::InitEncode() inst: w:%d, h:%d, fr:%d, initBR:%u, maxtBR:%u",
      codec.width, codec.height, codec.maxFramerate, codec.startBitrate, codec.maxBitrate);
  std::lock_guard<std::mutex> guard(lock_);
  // A second InitEncode without Release in between is refused, and the running encoder is left as
  // it is.
  if (encoder_ != nullptr || param_ != nullptr) return kError;
  // A maxBitrate of 0 means no maximum: a start of 800 with a maximum of 500 is refused, but with
  // a maximum of 0 it is accepted.
  if (codec.maxFramerate == 0 || (codec.maxBitrate > 0 && codec.maxBitrate < codec.startBitrate) ||
      codec.width == 0 || codec.height == 0 || number_of_cores < 1) {
    return kErrParameter;
  }
  if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) {
    // Cleared so that Release and a later InitEncode do not see a half-created encoder.
    encoder_ = nullptr;
    return kError;
  }
  param_ = new (std::nothrow) SEncParamExt;
  if (param_ == nullptr) {
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
    return kErrMemory;
  }
  std::memset(param_, 0, sizeof(*param_));
  // OpenH264's own warnings (skipped pictures under rate control) go to standard error: keep
  // only its errors.
  int trace_level = WELS_LOG_ERROR;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
  // Defaults are read first, then FillParams overrides only the fields it sets, so the rest (the
  // level among them) keeps OpenH264's values.
  encoder_->GetDefaultParams(param_);
  SDK_LOGT(kSdkLogVerbose, "mmpc_rte", "inst: tl:%d, ki:%d, qmax:%d, uiLevelIdc:%d",
           codec.numberOfTemporalLayers, codec.keyFrameInterval, codec.qpMax,
           param_->sSpatialLayers[0].uiLevelIdc);
  FillParams(codec, param_);
  const int ret = encoder_->InitializeExt(param_);
  if (ret != 0) {
    VIE_TRACE(kTraceError, "InitEncode failed iRet:%d", ret);
    // Released at once, so that a corrected InitEncode can follow.
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
    delete param_;
    param_ = nullptr;
    return kError;
  }
  codec_ = codec;
  bitrate_kbps_ = codec.startBitrate;
  frame_rate_ = codec.maxFramerate;
  width_ = codec.width;
  height_ = codec.height;
  output_.reserve(kInitialOutputBytes);
  // Made pictures wait for OpenH264's first IDR. The first picture always goes to OpenH264,
  // because fed_emitted_ is false until OpenH264 has put something out.
  skip_.Reset();
  fed_content_id_ = 0;
  fed_emitted_ = settled_ = false;
  initialized_ = true;
  return kOk;
}

int Openh264EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> guard(lock_);
  callback_ = callback;
  return kOk;
}

int Openh264EncoderImpl::Release() {
  // Can run more than once, and from the destructor: each pointer is cleared after it is freed, so
  // a second call only clears initialized_ again.
  std::lock_guard<std::mutex> guard(lock_);
  if (encoder_ != nullptr) {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }
  delete param_;
  param_ = nullptr;
  initialized_ = false;
  return kOk;
}

int Openh264EncoderImpl::UpdateFrameSize(int width, int height) {
  // Changes a copy, so param_ takes the new size only once OpenH264 accepts it; runs under the
  // lock Encode holds.
  SEncParamExt param = *param_;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.sSpatialLayers[0].iVideoWidth = width;
  param.sSpatialLayers[0].iVideoHeight = height;
  param.iMultipleThreadIdc = ThreadsFor(width, height);
  if (encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &param) != 0) return kErrParameter;
  *param_ = param;
  width_ = width;
  height_ = height;
  // skip_ forgets the stream, so made pictures wait for the next IDR, and resetting
  // fed_content_id_ sends the next frame to OpenH264 whatever its content id.
  skip_.Reset();
  fed_content_id_ = 0;
  return kOk;
}

size_t Openh264EncoderImpl::CollectAccessUnit(const SFrameBSInfo& info) {
  // Cleared so output_ holds this access unit only; its capacity stays, so there is no
  // reallocation per picture.
  output_.clear();
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t layer_bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n) {
      // A layer's NAL units are copied as one run starting at pBsBuf, whose length is the sum of
      // the positive NAL lengths.
      if (layer.pNalLengthInByte[n] > 0)
        layer_bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
    }
    output_.insert(output_.end(), layer.pBsBuf, layer.pBsBuf + layer_bytes);
  }
  return output_.size();
}

int Openh264EncoderImpl::Encode(const I420Frame& frame, RawVideoType raw_type,
                                const FrameType* frame_types, int num_frame_types) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialized_) return kUninitialized;
  if (frame.IsZeroSize()) {
    VIE_TRACE(kTraceError, "Encode failed: input_image.IsZeroSize()");
    return kErrParameter;
  }
  if (callback_ == nullptr) {
    VIE_TRACE(kTraceWarning, "Encode failed: null encoded_complete_callback_");
    return kUninitialized;
  }
  if (raw_type != kVideoI420 && raw_type != kVideoYV12) {
    VIE_TRACE(kTraceError, "Encode failed: invalid raw video type %d", raw_type);
    return kErrParameter;
  }
  if (frame.width() != width_ || frame.height() != height_) {
    if (UpdateFrameSize(frame.width(), frame.height()) != kOk) {
      VIE_TRACE(kTraceError, "Encode failed: UpdateCodecFrameSize failed");
      return kErrParameter;
    }
  }

  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iColorFormat = kColorFormatI420;
  picture.iPicWidth = frame.width();
  picture.iPicHeight = frame.height();
  picture.iStride[0] = frame.stride(kYPlane);
  picture.iStride[1] = frame.stride(kUPlane);
  picture.iStride[2] = frame.stride(kVPlane);
  picture.pData[0] = const_cast<uint8_t*>(frame.buffer(kYPlane));
  picture.pData[1] = const_cast<uint8_t*>(frame.buffer(kUPlane));
  picture.pData[2] = const_cast<uint8_t*>(frame.buffer(kVPlane));
  picture.uiTimeStamp = frame.render_time_ms();

  bool key = false;
  if (frame_types != nullptr && num_frame_types > 0) {
    // An empty-frame request delivers nothing and leaves OpenH264, skip_ and the fed state
    // untouched.
    if (frame_types[0] == kEmptyFrame) return kOk;
    key = frame_types[0] == kVideoFrameKey;
  }
  // Key requests never take this path. Make writes straight into output_; when it cannot make a
  // picture, this one falls through to OpenH264. The fed state stays as it was, so a run of
  // identical pictures keeps being answered by made pictures.
  if (!key && RepeatsSettledPicture(frame) && skip_.Make(&output_)) {
    ++pictures_made_;
    Deliver(frame, kVideoFrameDelta);
    return kOk;
  }
  if (key) encoder_->ForceIntraFrame(true);

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  // Recorded before EncodeFrame: if encoding fails or the rate control skips the picture,
  // fed_emitted_ stays false and a repeat of this content goes to OpenH264 again.
  fed_content_id_ = frame.content_id();
  fed_emitted_ = false;
  if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess) return kError;
  if (info.eFrameType == videoFrameTypeSkip) return kOk;

  if (CollectAccessUnit(info) > 0) {
    // A picture well under its share of the bitrate was not short of bits: encoding it again
    // would not make it better.
    const uint64_t share = static_cast<uint64_t>(bitrate_kbps_) * 1000 / 8 /
                           (frame_rate_ > 0 ? frame_rate_ : 1);
    // share is bytes per picture at the current rate: 1000 kbit/s at 10 frames/s gives 12500, so
    // an access unit of at most 3125 bytes counts as settled.
    settled_ = output_.size() <= share / 4;
    fed_emitted_ = true;
    // Follow runs before Deliver because, after made pictures, it renumbers output_ in place and
    // may change its length.
    skip_.Follow(&output_);
    Deliver(frame, (info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI)
                       ? kVideoFrameKey
                       : kVideoFrameDelta);
  }
  return kOk;
}

bool Openh264EncoderImpl::RepeatsSettledPicture(const I420Frame& frame) const {
  // A content id of 0 never counts as a repeat.
  return frame.content_id() != 0 && frame.content_id() == fed_content_id_ && fed_emitted_ &&
         settled_ && skip_.CanMake();
}

void Openh264EncoderImpl::Deliver(const I420Frame& frame, FrameType type) {
  EncodedImage image;
  // The image points into output_, which the next Encode overwrites.
  image.buffer = output_.data();
  image.length = output_.size();
  image.width = static_cast<uint16_t>(width_);
  image.height = static_cast<uint16_t>(height_);
  image.timestamp = frame.timestamp();
  image.capture_time_ms = frame.render_time_ms();
  image.frame_type = type;
  callback_->Encoded(image);
}

int Openh264EncoderImpl::SetRates(uint32_t bitrate_kbps, uint32_t frame_rate) {
  std::lock_guard<std::mutex> guard(lock_);
  SDK_LOGT(kSdkLogVerbose, "mmpc_rte", "%s new (br %u fr %u) old(br %d fr %d)",
           "webrtc::Openh264EncoderImpl::SetRates", bitrate_kbps, frame_rate,
           param_ ? param_->sSpatialLayers[0].iSpatialBitrate : 0, static_cast<int>(frame_rate_));
  if (!initialized_) return kUninitialized;
  if (frame_rate == 0) return kErrParameter;
  // Clamped in kbit/s against each codec limit that is set: with a maximum of 2000, a request of
  // 2500 becomes 2000.
  if (codec_.maxBitrate > 0 && bitrate_kbps > codec_.maxBitrate) bitrate_kbps = codec_.maxBitrate;
  if (codec_.minBitrate > 0 && bitrate_kbps < codec_.minBitrate) bitrate_kbps = codec_.minBitrate;
  if (bitrate_kbps == bitrate_kbps_ && frame_rate == frame_rate_) return kOk;

  if (frame_rate != frame_rate_) {
    float rate = static_cast<float>(frame_rate);
    // When OpenH264 refuses an option, the stored pair stays as it was, so a later call with the
    // same values tries again.
    if (encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate) != 0) return kOk;
  }
  if (bitrate_kbps != bitrate_kbps_) {
    SBitrateInfo info;
    info.iLayer = SPATIAL_LAYER_0;
    info.iBitrate = static_cast<int>(bitrate_kbps * 1000);
    if (encoder_->SetOption(ENCODER_OPTION_BITRATE, &info) != 0) return kOk;
  }
  bitrate_kbps_ = bitrate_kbps;
  frame_rate_ = frame_rate;
  // param_ mirrors the new rates, so params() reports them and the copy UpdateFrameSize hands to
  // OpenH264 keeps them.
  param_->iTargetBitrate = static_cast<int>(bitrate_kbps * 1000);
  param_->sSpatialLayers[0].iSpatialBitrate = static_cast<int>(bitrate_kbps * 1000);
  param_->fMaxFrameRate = static_cast<float>(frame_rate);
  param_->sSpatialLayers[0].fFrameRate = static_cast<float>(frame_rate);
  return kOk;
}

bool Openh264EncoderImpl::initialized() const {
  std::lock_guard<std::mutex> guard(lock_);
  return initialized_;
}

uint32_t Openh264EncoderImpl::bitrate_kbps() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bitrate_kbps_;
}

uint32_t Openh264EncoderImpl::frame_rate() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frame_rate_;
}

uint64_t Openh264EncoderImpl::pictures_made() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pictures_made_;
}

SEncParamExt Openh264EncoderImpl::params() const {
  std::lock_guard<std::mutex> guard(lock_);
  SEncParamExt copy;
  std::memset(&copy, 0, sizeof(copy));
  // Before InitEncode and after Release, the answer is all zeros.
  if (param_ != nullptr) copy = *param_;
  return copy;
}

}  // namespace engine
