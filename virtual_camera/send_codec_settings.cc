/*
 * Fills one entry of the engine's codec list with the desktop stream's H.264 send settings. Size,
 * bitrates, frame rate and qpMax depend on video_mode, and the other fields are the same for every
 * mode.
 */
#include "virtual_camera/send_codec_settings.h"

#include <cstdio>

// The table of the header, on top of the list entry.
void ApplySendCodecSettings(int video_mode, engine::VideoCodec* codec) {
  std::snprintf(codec->plName, sizeof(codec->plName), "%s", "OPENH264");
  codec->codecType = engine::kVideoCodecH264;
  codec->plType = 125;
  // Any mode other than 0 or 1 leaves these fields as they were.
  if (video_mode == 0) {
    codec->width = 1920;
    codec->height = 1080;
    codec->startBitrate = 1600;
    codec->minBitrate = 1000;
    codec->maxBitrate = 4000;
    codec->maxFramerate = 18;
    codec->qpMax = 48;
  } else if (video_mode == 1) {
    codec->width = 1280;
    codec->height = 720;
    codec->startBitrate = 1200;
    codec->minBitrate = 800;
    codec->maxBitrate = 4000;
    codec->maxFramerate = 20;
    codec->qpMax = 36;
  }
  codec->numberOfTemporalLayers = 1;
  codec->keyFrameInterval = 2;
  codec->numberOfSimulcastStreams = 1;
  codec->mode = engine::kScreensharing;
  codec->implType = engine::kVideoCodecImplOpenH264;
}
