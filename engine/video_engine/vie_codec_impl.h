// ViECodecImpl: the engine's ViECodec component. Threads: the set-up thread (see vie_codec.h).
#pragma once

#include "engine/video_engine/vie_codec.h"

namespace engine {

class ViEEncoder;

class ViECodecImpl : public ViECodec, public ViEComponent {
 public:
  explicit ViECodecImpl(VideoEngineImpl* engine) : engine_(engine) {}
  int Release() override;
  int NumberOfCodecs() const override;
  int GetCodec(unsigned char list_number, VideoCodec& video_codec) const override;
  int SetSendCodec(int video_channel, const VideoCodec& video_codec) override;
  int GetSendCodec(int video_channel, VideoCodec& video_codec) const override;
  int SetAllowAdjustVideoExperience(int video_channel, bool allow_first,
                                    bool allow_second) override;
  int SetVideoAdjustStrategy(int video_channel, int strategy) override;
  int EnableCrop(int video_channel, bool enable) override;

 private:
  // The channel's encoder (created on first use), or null with `error` logged.
  ViEEncoder* Encoder(int video_channel, const char* function, const char* error) const;

  VideoEngineImpl* const engine_;
};

}  // namespace engine
