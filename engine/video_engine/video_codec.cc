/*
 * Builds the engine's constant codec table once, on first use, and answers its size, copies of
 * entries by index, and packetiser kinds from payload names. Entries differ in type, name and
 * payload type; only H.264 and I420 also carry the default picture size, bitrates, frame rate and
 * qpMax.
 */
#include "engine/video_engine/video_codec.h"

#include <strings.h>

#include <cstring>

namespace engine {

namespace {

VideoCodec MakeCodec(VideoCodecType type, const char* name, uint8_t payload_type) {
  VideoCodec codec;
  codec.codecType = type;
  // At most 31 characters are copied; the zero-initialised name array supplies the terminator even
  // when the name is that long.
  std::strncpy(codec.plName, name, kPayloadNameSize - 1);
  codec.plType = payload_type;
  if (type == kVideoCodecH264 || type == kVideoCodecI420) {
    codec.width = 352;
    codec.height = 288;
    codec.startBitrate = 100;
    codec.maxBitrate = 100;
    codec.minBitrate = 30;
    codec.maxFramerate = 30;
    codec.qpMax = 51;
  }
  return codec;
}

const VideoCodec* CodecList(int* count) {
  static const VideoCodec kCodecs[] = {
      MakeCodec(kVideoCodecH264, "OPENH264", 125),
      MakeCodec(kVideoCodecI420, "I420", 124),
      MakeCodec(kVideoCodecRED, "red", 96),
      MakeCodec(kVideoCodecULPFEC, "ulpfec", 97),
  };
  *count = static_cast<int>(sizeof(kCodecs) / sizeof(kCodecs[0]));
  return kCodecs;
}

}  // namespace

int NumberOfVideoCodecs() {
  int count = 0;
  CodecList(&count);
  return count;
}

bool GetVideoCodec(int index, VideoCodec* codec) {
  int count = 0;
  const VideoCodec* list = CodecList(&count);
  // The table is built before these checks, so a rejected call still initialises it; on rejection
  // the output is left untouched.
  if (codec == nullptr || index < 0 || index >= count) return false;
  *codec = list[index];
  return true;
}

RtpVideoCodecTypes VideoKindFromPayloadName(const char* payload_name) {
  if (payload_name == nullptr) return kRtpVideoGeneric;
  // Only the leading characters are compared, so any name that merely starts with "VP8" is also
  // taken as VP8.
  if (strncasecmp(payload_name, "VP8", 3) == 0) return kRtpVideoVp8;
  if (strncasecmp(payload_name, "H264", 4) == 0 || strncasecmp(payload_name, "OPENH264", 8) == 0) {
    return kRtpVideoH264;
  }
  return kRtpVideoGeneric;
}

}  // namespace engine
