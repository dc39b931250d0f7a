// The screen-sharing profiles that the media sender uses (1080p for video mode 0, 720p for video
// mode 1), for tests that set up an engine channel or encoder without the sender.
#pragma once

#include "engine/video_engine/video_codec.h"

namespace engine {

inline VideoCodec Profile1080p(VideoCodec codec) {
  codec.width = 1920;
  codec.height = 1080;
  codec.startBitrate = 1600;
  codec.minBitrate = 1000;
  codec.maxBitrate = 4000;
  codec.maxFramerate = 18;
  codec.qpMax = 48;
  codec.keyFrameInterval = 2;
  codec.mode = kScreensharing;
  return codec;
}

inline VideoCodec Profile720p(VideoCodec codec) {
  codec.width = 1280;
  codec.height = 720;
  codec.startBitrate = 1200;
  codec.minBitrate = 800;
  codec.maxBitrate = 4000;
  codec.maxFramerate = 20;
  codec.qpMax = 36;
  codec.numberOfTemporalLayers = 1;
  codec.keyFrameInterval = 2;
  codec.mode = kScreensharing;
  codec.implType = kVideoCodecImplOpenH264;
  return codec;
}

}  // namespace engine
