/*
 * Each per-channel call finds the channel through the engine and reaches its ViEEncoder through
 * the Encoder helper, which creates that encoder on first use. SetSendCodec registers the payload
 * with the channel before it initialises the encoder. Every failure is traced with a format naming
 * the function, and the channel where there is one, and answered as -1.
 */
#include "engine/video_engine/vie_codec_impl.h"

#include "engine/video_engine/trace.h"
#include "engine/video_engine/vie_channel.h"
#include "engine/video_engine/vie_encoder.h"

namespace engine {

namespace {
// Both formats take the function name, then the channel id, in the order Encoder passes them.
constexpr char kNoChannel[] = "%s: Channel %d doesn't exist";
constexpr char kReceiveOnly[] = "%s: Receive only channel %d";
}  // namespace

// A null engine answers null without touching any reference count. Otherwise each call adds one
// reference, which a Release must balance.
ViECodec* ViECodec::GetInterface(VideoEngine* engine) {
  if (engine == nullptr) return nullptr;
  VideoEngineImpl* impl = VideoEngineImpl::From(engine);
  ViEComponent* component = impl->GetOrCreateComponent(
      kViEComponentCodec, [impl] { return std::unique_ptr<ViEComponent>(new ViECodecImpl(impl)); });
  // The cast holds because the only factory ever handed over for kViEComponentCodec builds a
  // ViECodecImpl.
  ViECodecImpl* codec = static_cast<ViECodecImpl*>(component);
  codec->ref_count().AddRef();
  return codec;
}

int ViECodecImpl::Release() {
  return ref_count().ReleaseRef();
}

int ViECodecImpl::NumberOfCodecs() const {
  return NumberOfVideoCodecs();
}

int ViECodecImpl::GetCodec(unsigned char list_number, VideoCodec& video_codec) const {
  // A list_number that GetVideoCodec rejects leaves video_codec in whatever state that call left
  // it, and answers -1.
  if (!GetVideoCodec(list_number, &video_codec)) {
    VIE_TRACE(kTraceError, "%s: Could not get codec %d", "GetCodec", list_number);
    return -1;
  }
  return 0;
}

ViEEncoder* ViECodecImpl::Encoder(int video_channel, const char* function,
                                  const char* error) const {
  ViEChannel* channel = engine_->GetChannel(video_channel);
  // ForChannel answers null for a missing channel, and also for a channel whose encoder is not a
  // ViEEncoder. So `error` is logged for both cases.
  ViEEncoder* encoder = ViEEncoder::ForChannel(channel, engine_->clock());
  if (encoder == nullptr) VIE_TRACE(kTraceError, error, function, video_channel);
  return encoder;
}

int ViECodecImpl::SetSendCodec(int video_channel, const VideoCodec& video_codec) {
  ViEChannel* channel = engine_->GetChannel(video_channel);
  if (channel == nullptr) {
    VIE_TRACE(kTraceError, kNoChannel, "SetSendCodec", video_channel);
    return -1;
  }
  // Only H.264 is accepted. A zero width, height or maxFramerate is refused before the channel
  // sees the settings.
  if (video_codec.codecType != kVideoCodecH264 || video_codec.width == 0 ||
      video_codec.height == 0 || video_codec.maxFramerate == 0) {
    VIE_TRACE(kTraceError, "%s: invalid codec settings", "SetSendCodec");
    return -1;
  }
  // The channel registers the payload first. If encoder initialisation then fails, the channel
  // keeps the new payload and bitrate limits while -1 is answered.
  if (channel->SetSendCodec(video_codec) != 0) {
    VIE_TRACE(kTraceError, "%s: Could not register the payload", "SetSendCodec");
    return -1;
  }
  ViEEncoder* encoder = Encoder(video_channel, "SetSendCodec", kReceiveOnly);
  if (encoder == nullptr || encoder->SetEncoder(video_codec) != 0) {
    VIE_TRACE(kTraceError, "%s: Could not initialise the encoder", "SetSendCodec");
    return -1;
  }
  return 0;
}

int ViECodecImpl::GetSendCodec(int video_channel, VideoCodec& video_codec) const {
  ViEEncoder* encoder = Encoder(video_channel, "GetSendCodec", kNoChannel);
  return encoder != nullptr && encoder->GetEncoder(&video_codec) ? 0 : -1;
}

int ViECodecImpl::SetAllowAdjustVideoExperience(int video_channel, bool allow_first,
                                                bool allow_second) {
  ViEEncoder* encoder = Encoder(video_channel, "SetAllowAdjustVideoExperience", kReceiveOnly);
  if (encoder == nullptr) return -1;
  encoder->SetAllowAdjustVideoExperience(allow_first, allow_second);
  return 0;
}

int ViECodecImpl::SetVideoAdjustStrategy(int video_channel, int strategy) {
  ViEEncoder* encoder = Encoder(video_channel, "SetVideoAdjustStrategy", kReceiveOnly);
  // The ladder's own answer for the strategy is returned unchanged.
  return encoder != nullptr ? encoder->SetVideoAdjustStrategy(strategy) : -1;
}

int ViECodecImpl::EnableCrop(int video_channel, bool enable) {
  ViEEncoder* encoder = Encoder(video_channel, "EnableCrop", kNoChannel);
  if (encoder == nullptr) return -1;
  encoder->EnableCrop(enable);
  return 0;
}

}  // namespace engine
