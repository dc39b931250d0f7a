// RTPSenderVideo: the video packetiser in front of the RTP sender.
//
// H.264 travels in start-code chunks: the whole Annex-B access unit, start codes and all NAL
// units unchanged, is cut into consecutive pieces of at most MaxDataPayloadLength bytes
// (1425 here); the marker bit is set on the last piece; all pieces carry the picture's RTP
// timestamp. The payloads of one timestamp, in sequence order up to the marker, concatenate to
// the access unit. No fragmentation units, no aggregation, no per-NAL packets.
//
// Threads: SendVideo and SetVideoFrameProperty on the encoder thread; SetVideoCodecType on the
// proxy's thread before sending. Ownership: the channel owns it; `rtp_sender` is the channel's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/rtp_video_types.h"
#include "engine/video_engine/video_codec.h"

namespace engine {

class RtpSender;

class RTPSenderVideo {
 public:
  static constexpr int kFramePropertyKind = 1;

  explicit RTPSenderVideo(RtpSender* rtp_sender) : rtp_sender_(rtp_sender) {}

  // The frame-property value of the RTP sender (see frame_property.h); -1 when refused.
  int32_t SetVideoFrameProperty(int width, int height, bool key_frame, bool first_packet, int kind);

  // One encoded picture. -1 for an empty picture or a kind without packetiser; the H.264
  // packetiser's result otherwise, with any positive result answered as 0.
  int32_t SendVideo(RtpVideoCodecTypes kind, FrameType frame_type, uint8_t payload_type,
                    uint32_t rtp_timestamp, int64_t capture_time_ms, const uint8_t* data,
                    size_t length, const RTPVideoHeader* header);

  // 0, or -1 for a picture without a start code (nothing is sent) or a header that could not
  // be built (the rest of the picture is not sent).
  int32_t SendH264WithStartCode(FrameType frame_type, uint8_t payload_type, uint32_t rtp_timestamp,
                                int64_t capture_time_ms, const uint8_t* data, size_t length,
                                const RTPVideoHeader* header);

  // The offset of the picture's first NAL header after its start code, passing over access
  // unit delimiters; -1 when there is none. Never reads past `length`.
  static int FindFirstNalHeader(const uint8_t* data, size_t length);

 private:
  RtpSender* const rtp_sender_;
  uint8_t packet_[kMaxRtpPacketSize];
};

}  // namespace engine
