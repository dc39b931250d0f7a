// Openh264EncoderImpl: the H.264 encoder of the desktop stream, on the system's OpenH264.
//
// InitEncode fills OpenH264's extended parameters from the send codec (baseline profile, CAVLC,
// bitrate-mode rate control for screen sharing, intra period = frame rate x key-frame interval);
// Encode hands one I420 picture to OpenH264 and delivers the Annex-B access unit (all layers, start
// codes as emitted) to the registered callback; SetRates moves bitrate and frame rate within the
// codec's limits.
//
// An unchanged picture (the same content id as the last one OpenH264 put out) costs OpenH264 a
// whole analysis of the picture for next to nothing. Once OpenH264's last output was small (well
// under the picture's share of the bitrate, so it was not short of bits and another pass would
// not make it better), such a picture goes out as a made picture that repeats the previous one
// (H264SkipPictures) without reaching OpenH264; a key-frame request always goes to OpenH264.
//
// Threads: Encode runs on the engine's capture thread, SetRates on the rate-update paths; both
// take the wrapper's lock, so a rate update never interleaves with an encode. InitEncode and
// Release on the set-up thread, before and after encoding.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <wels/codec_api.h>

#include "engine/codecs/encoded_image.h"
#include "engine/codecs/h264_skip_pictures.h"
#include "engine/video_engine/video_codec.h"
#include "engine/video_processing/i420_frame.h"

namespace engine {

class Openh264EncoderImpl {
 public:
  static constexpr int kOk = 0;
  static constexpr int kError = -1;
  static constexpr int kErrMemory = -3;
  static constexpr int kErrParameter = -4;
  static constexpr int kUninitialized = -7;

  Openh264EncoderImpl() = default;
  ~Openh264EncoderImpl();
  Openh264EncoderImpl(const Openh264EncoderImpl&) = delete;
  Openh264EncoderImpl& operator=(const Openh264EncoderImpl&) = delete;

  int InitEncode(const VideoCodec& codec, int number_of_cores, size_t max_payload_size);
  // `callback` must outlive the encoder's use of it (not owned).
  int RegisterEncodeCompleteCallback(EncodedImageCallback* callback);
  // `frame_types` may be null; its first entry asks for a key picture (kVideoFrameKey) or a
  // skipped one (kEmptyFrame).
  int Encode(const I420Frame& frame, RawVideoType raw_type, const FrameType* frame_types,
             int num_frame_types);
  // Bitrate in kbit/s.
  int SetRates(uint32_t bitrate_kbps, uint32_t frame_rate);
  int Release();

  bool initialized() const;
  // The stored rate pair (kbit/s, frames/s).
  uint32_t bitrate_kbps() const;
  uint32_t frame_rate() const;
  // The parameters OpenH264 was last given (tests).
  SEncParamExt params() const;
  // Unchanged pictures sent as made pictures, without OpenH264.
  uint64_t pictures_made() const;

  // Fills `param` from `codec` on top of OpenH264's defaults (the table of extended parameters).
  static void FillParams(const VideoCodec& codec, SEncParamExt* param);
  // 1 thread up to 640 x 480, else automatic.
  static unsigned short ThreadsFor(int width, int height);

 private:
  int UpdateFrameSize(int width, int height);
  // Appends every NAL unit of every layer to output_; answers the byte count.
  size_t CollectAccessUnit(const SFrameBSInfo& info);
  // True when `frame` repeats OpenH264's last output and that output had settled.
  bool RepeatsSettledPicture(const I420Frame& frame) const;
  void Deliver(const I420Frame& frame, FrameType type);

  mutable std::mutex lock_;
  ISVCEncoder* encoder_ = nullptr;
  SEncParamExt* param_ = nullptr;
  VideoCodec codec_;
  EncodedImageCallback* callback_ = nullptr;
  uint32_t bitrate_kbps_ = 0;
  uint32_t frame_rate_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> output_;  // grows to fit an access unit
  bool initialized_ = false;
  H264SkipPictures skip_;
  uint64_t fed_content_id_ = 0;  // of the last picture given to OpenH264
  bool fed_emitted_ = false;     // it came out (was not skipped by the rate control)
  bool settled_ = false;         // and came out small
  uint64_t pictures_made_ = 0;
};

}  // namespace engine
