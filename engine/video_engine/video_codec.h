// VideoCodec: the send-codec record and the engine's codec list.
//
// Ownership: plain value types; the codec list is a constant table inside the engine.
// Owner of this file: the channel/RTP side of the engine. The coding side (ViECodec,
// ViEEncoder, the OpenH264 wrapper) reads and fills these records.
// Threads: every function here is pure and may be called from any thread.
#pragma once

#include <cstdint>

namespace engine {

constexpr int kPayloadNameSize = 32;

enum VideoCodecType {
  kVideoCodecVP8 = 0,
  kVideoCodecH264 = 1,
  kVideoCodecI420 = 2,
  kVideoCodecRED = 3,
  kVideoCodecULPFEC = 4,
  kVideoCodecGeneric = 5,
  kVideoCodecUnknown = 6,
};

// Codec mode: how the coding side tunes rate control and the experience ladder.
enum VideoCodecMode {
  kRealtimeVideo = 0,
  kScreensharing = 1,
};

// Which encoder implementation serves the codec. The engine only records it.
enum VideoCodecImplType {
  kVideoCodecImplDefault = 0,
  kVideoCodecImplOpenH264 = 4,
};

// One send codec. Bitrates are in kbit/s, the key-frame interval in seconds.
struct VideoCodec {
  VideoCodecType codecType = kVideoCodecUnknown;
  char plName[kPayloadNameSize] = {};
  uint8_t plType = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t startBitrate = 0;
  uint32_t maxBitrate = 0;
  uint32_t minBitrate = 0;
  uint8_t maxFramerate = 0;
  uint32_t qpMax = 0;
  uint8_t numberOfTemporalLayers = 1;
  int keyFrameInterval = 0;
  uint8_t numberOfSimulcastStreams = 1;
  VideoCodecMode mode = kRealtimeVideo;
  VideoCodecImplType implType = kVideoCodecImplDefault;
};

// The engine's codec list, walked by ViECodec::NumberOfCodecs / GetCodec. The first entry is
// "OPENH264" (payload type 125) with the engine defaults 352 x 288, start and maximum
// 100 kbit/s, minimum 30 kbit/s, 30 frames/s, qpMax 51; then "I420" (124), "red" (96) and
// "ulpfec" (97).
int NumberOfVideoCodecs();
// Copies entry `index` into `codec`; false (codec untouched) for an index out of range.
bool GetVideoCodec(int index, VideoCodec* codec);

// The packetiser a payload name selects (compared case-insensitively on the leading characters):
// "VP8" -> VP8, "H264" or "OPENH264" -> H.264 start-code chunks, anything else -> generic.
enum RtpVideoCodecTypes {
  kRtpVideoNone = 0,
  kRtpVideoGeneric = 1,
  kRtpVideoVp8 = 2,
  kRtpVideoH264 = 3,
};
RtpVideoCodecTypes VideoKindFromPayloadName(const char* payload_name);

}  // namespace engine
