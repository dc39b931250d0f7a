// RTCP packets (RFC 3550, RFC 4585, REMB): builders and a compound parser.
//
// Builders append one packet to a caller's buffer and answer its length (0 when it does not
// fit). The parser walks a compound packet, checking every sub-packet's header and length
// against what is left; one malformed sub-packet rejects the whole compound. Unknown packet
// types and feedback formats are skipped and counted.
// Pure functions; any thread. Used by the sender and by the box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

enum RtcpPacketType : uint8_t {
  kRtcpSr = 200,
  kRtcpRr = 201,
  kRtcpSdes = 202,
  kRtcpBye = 203,
  kRtcpRtpfb = 205,  // transport feedback: FMT 1 generic NACK
  kRtcpPsfb = 206,   // payload feedback: FMT 1 PLI, 4 FIR, 15 application (REMB)
};

struct ReportBlock {
  uint32_t source_ssrc = 0;
  uint8_t fraction_lost = 0;    // 1/256 units
  int32_t cumulative_lost = 0;  // 24-bit signed on the wire
  uint32_t extended_highest_sequence = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;              // middle 32 bits of the NTP time of the last SR
  uint32_t delay_since_last_sr = 0;  // 1/65536 s
};

struct SenderInfo {
  uint32_t ssrc = 0;
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fraction = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;
};

// At most 31 report blocks per SR/RR (the count field has 5 bits).
size_t BuildSenderReport(const SenderInfo& info, const ReportBlock* blocks, size_t count,
                         uint8_t* buffer, size_t capacity);
size_t BuildReceiverReport(uint32_t sender_ssrc, const ReportBlock* blocks, size_t count,
                           uint8_t* buffer, size_t capacity);
// One chunk with a CNAME item (at most 255 bytes of text).
size_t BuildSdesCname(uint32_t ssrc, const char* cname, uint8_t* buffer, size_t capacity);
// Generic NACK for the given sequence numbers (any order; packed into PID/BLP pairs).
size_t BuildNack(uint32_t sender_ssrc, uint32_t media_ssrc, const uint16_t* sequence_numbers,
                 size_t count, uint8_t* buffer, size_t capacity);
size_t BuildPli(uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t* buffer, size_t capacity);
size_t BuildFir(uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t command_sequence,
                uint8_t* buffer, size_t capacity);
// REMB: media SSRC 0, "REMB", the SSRCs it applies to, bitrate as 6-bit exponent and 18-bit
// mantissa (rounded down).
size_t BuildRemb(uint32_t sender_ssrc, uint32_t bitrate_bps, const uint32_t* ssrcs, size_t count,
                 uint8_t* buffer, size_t capacity);

struct NackItem {
  uint32_t media_ssrc = 0;
  uint16_t sequence_number = 0;
};

// Everything one compound packet said.
struct RtcpFeedback {
  bool has_sender_info = false;
  SenderInfo sender_info;
  bool has_receiver_report = false;
  uint32_t report_sender_ssrc = 0;  // SSRC of the SR/RR that carried the blocks
  std::vector<ReportBlock> report_blocks;
  std::vector<NackItem> nacks;  // expanded from PID/BLP, in wire order
  bool pli = false;
  bool fir = false;
  uint32_t key_frame_request_ssrc = 0;  // media SSRC of the PLI / FIR entry
  bool has_remb = false;
  uint32_t remb_bitrate_bps = 0;
  std::vector<uint32_t> remb_ssrcs;
  bool has_sdes = false;
  int unknown_packets = 0;
};

enum RtcpParseResult {
  kRtcpParseOk = 0,
  kRtcpParseTooShort = -1,    // less than a 4-byte header, or a length past the end
  kRtcpParseBadVersion = -2,  // version other than 2
  kRtcpParseBadContent = -3,  // a known packet too short for what its header announces
};

// Parses `data` into `out` (cleared first). On any error `out` is left partly filled and must
// be ignored.
RtcpParseResult ParseRtcpCompound(const uint8_t* data, size_t length, RtcpFeedback* out);
const char* RtcpParseResultName(RtcpParseResult result);

// NTP time in its compact form (the middle 32 bits), as LSR carries it.
inline uint32_t CompactNtp(uint32_t seconds, uint32_t fraction) {
  return (seconds << 16) | (fraction >> 16);
}

}  // namespace engine
