/*
 * Packetises an H.264 Annex-B picture for the RTP sender. SendVideo rejects empty input and kinds
 * other than H.264. SendH264WithStartCode then checks for a start code and a NAL header, and cuts
 * the whole byte stream into payload-sized pieces. Each piece is written after an RTP header in
 * the shared packet_ buffer and handed to the sender.
 */
#include "engine/rtp_rtcp/rtp_sender_video.h"

#include <algorithm>
#include <cstring>

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/video_engine/trace.h"

namespace engine {

namespace {

constexpr int kNalTypeAccessUnitDelimiter = 9;

// Offset just after the next 00 00 01 at or after `from`, or -1.
int NextStartCode(const uint8_t* data, size_t length, size_t from) {
  // Matches the three-byte code only, so a four-byte 00 00 00 01 is found one byte later with the
  // same end offset; i + 3 <= length keeps data[i + 2] in range.
  for (size_t i = from; i + 3 <= length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return static_cast<int>(i + 3);
  }
  return -1;
}

}  // namespace

int32_t RTPSenderVideo::SetVideoFrameProperty(int width, int height, bool key_frame,
                                              bool first_packet, int kind) {
  return rtp_sender_->SetVideoFrameProperty(width, height, key_frame, first_packet, kind);
}

int RTPSenderVideo::FindFirstNalHeader(const uint8_t* data, size_t length) {
  int offset = NextStartCode(data, length, 0);
  // Example: 00 00 00 01 09 F0 00 00 01 67 first gives offset 4, whose type 9 is a delimiter, so
  // the search resumes at 5 and stops at the header 0x67 at offset 9.
  while (offset >= 0 && static_cast<size_t>(offset) < length &&
         (data[offset] & 0x1F) == kNalTypeAccessUnitDelimiter) {
    offset = NextStartCode(data, length, offset + 1);
  }
  // A start code at the very end leaves no header byte, so it counts as none.
  if (offset < 0 || static_cast<size_t>(offset) >= length) return -1;
  return offset;
}

int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes kind, FrameType frame_type,
                                  uint8_t payload_type, uint32_t rtp_timestamp,
                                  int64_t capture_time_ms, const uint8_t* data, size_t length,
                                  const RTPVideoHeader* header) {
  if (data == nullptr || length == 0) return -1;
  if (kind != kRtpVideoH264) {
    VIE_TRACE(kTraceError, "no packetiser for video kind %d", static_cast<int>(kind));
    return -1;
  }
  const int32_t result = SendH264WithStartCode(frame_type, payload_type, rtp_timestamp,
                                               capture_time_ms, data, length, header);
  return result <= 0 ? result : 0;
}

int32_t RTPSenderVideo::SendH264WithStartCode(FrameType frame_type, uint8_t payload_type,
                                              uint32_t rtp_timestamp, int64_t capture_time_ms,
                                              const uint8_t* data, size_t length,
                                              const RTPVideoHeader* header) {
  const int nal = length > 4 ? FindFirstNalHeader(data, length) : -1;
  // A zero header byte is refused as well as a missing start code; nothing has been sent at this
  // point.
  if (nal < 0 || data[nal] == 0) {
    VIE_TRACE(kTraceError,
              "%s Error bitstream, need contain h264 start codes prefix with leading bytes.",
              "webrtc::RTPSenderVideo::SendH264WithStartCode");
    return -1;
  }
  // Forward error correction covers reference pictures only.
  const bool protect = (data[nal] & 0x60) != 0;
  const bool key_frame = frame_type == kVideoFrameKey;
  const StorageType storage = kAllowRetransmission;
  const size_t max_payload = rtp_sender_->MaxDataPayloadLength();
  const size_t expected_header = rtp_sender_->RtpHeaderLength();
  const bool has_size = header != nullptr && header->width > 0 && header->height > 0;

  // Example: 3000 bytes with a 1425-byte limit go out as 1425, 1425 and 150 bytes, and only the
  // third, ending at 3000, carries the marker.
  for (size_t offset = 0; offset < length; offset += max_payload) {
    const size_t piece = std::min(max_payload, length - offset);
    const bool first = offset == 0;
    const bool last = offset + piece == length;
    // Set before each header is built, with first true only for the piece at offset 0.
    if (has_size) {
      rtp_sender_->SetVideoFrameProperty(header->width, header->height, key_frame, first,
                                         kFramePropertyKind);
    }
    const size_t header_length =
        rtp_sender_->BuildRtpHeader(packet_, sizeof(packet_), payload_type, last, rtp_timestamp);
    // A header of unexpected size would misplace the payload in packet_, so the picture is
    // abandoned; pieces already sent stay sent.
    if (header_length != expected_header) {
      VIE_TRACE(kTraceError,
                "%s()  build RTP header failed (expRtpHeadSize %d, actRtpHeadSize %d) %s:Ln%d",
                "SendH264WithStartCode", static_cast<int>(expected_header),
                static_cast<int>(header_length), __FILE__, __LINE__);
      return -1;
    }
    std::memcpy(packet_ + header_length, data + offset, piece);
    if (rtp_sender_->SendVideoPacket(packet_, header_length + piece, capture_time_ms, storage,
                                     protect, key_frame) != 0) {
      // A failed send is only logged, by the sequence number read back from header bytes 2 and 3,
      // and the loop goes on with the next piece.
      VIE_TRACE(kTraceError, "RTPSenderVideo::SendH264 failed to send packet number %d",
                static_cast<int>(ReadU16(packet_ + 2)));
    }
  }
  return 0;
}

}  // namespace engine
