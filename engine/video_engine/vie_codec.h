// ViECodec: the engine's codec list and a channel's send codec, experience ladder and crop.
//
// Ownership: lives in the engine (a component); GetInterface adds a reference, Release removes one
// and answers the count left. Threads: the proxy's thread, before sending starts.
// Every call answers 0, or -1 for an unknown channel or a refused setting.
#pragma once

#include "engine/video_engine/video_codec.h"
#include "engine/video_engine/video_engine.h"

namespace engine {

class ViECodec {
 public:
  static ViECodec* GetInterface(VideoEngine* engine);

  virtual int Release() = 0;
  virtual int NumberOfCodecs() const = 0;
  virtual int GetCodec(unsigned char list_number, VideoCodec& video_codec) const = 0;
  // Registers the payload with the channel and initialises the channel's encoder.
  virtual int SetSendCodec(int video_channel, const VideoCodec& video_codec) = 0;
  virtual int GetSendCodec(int video_channel, VideoCodec& video_codec) const = 0;
  // Switches the experience ladder on (either flag) or off.
  virtual int SetAllowAdjustVideoExperience(int video_channel, bool allow_first,
                                            bool allow_second) = 0;
  // Strategy 0 (8..25 frames/s) or 1 (10..30 frames/s) of the channel's ladder.
  virtual int SetVideoAdjustStrategy(int video_channel, int strategy) = 0;
  // Crop (true, the default) or pad (false) pictures whose aspect is far from the codec's.
  virtual int EnableCrop(int video_channel, bool enable) = 0;

 protected:
  virtual ~ViECodec() = default;
};

}  // namespace engine
