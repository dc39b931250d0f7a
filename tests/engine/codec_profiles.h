// The 720p screen-sharing profile that the media sender uses for video mode 1, for tests that
// set up an engine channel without the sender.
#pragma once

#include "engine/video_engine/video_codec.h"

namespace engine {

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
