// Wire formats of the video stream: golden bytes and corruption tables for RTP with the
// frame-property element, RTCP, RED and ULPFEC.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/rtp_rtcp/frame_property.h"
#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/ulpfec.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FramePropertyTest, WorkedValuesAndShapes) {
  struct Case {
    int width, height;
    bool key, first;
    int kind;
    bool accepted;
    uint32_t value;
  } cases[] = {
      {1920, 1080, true, true, 1, true, 0x69B078},    // key frame, first packet
      {1920, 1080, false, false, 1, true, 0x493078},  // later packet of a delta picture
      {1280, 720, true, true, 1, true, 0x69B050},
      {1280, 720, false, false, 1, true, 0x493050},
      {4096, 2304, false, false, 1, true, 0x4930FF},  // 256 units capped at 255
      {1024, 768, false, true, 1, true, 0x632440},    // 4:3, 64 units
      {352, 288, true, false, 1, true, 0x49AB16},     // 11:9, 22 units
      {1366, 768, true, true, 1, false, 0},           // no aspect class
      {1024, 600, true, true, 1, false, 0},
      {1920, 1080, true, true, 4, false, 0},  // kind above 3
      {0, 0, true, true, 1, false, 0},
  };
  // value starts as a sentinel so that each rejected case also proves ComputeFrameProperty leaves
  // its output untouched. Width units are width / 16, as the rows show: 1920 gives 120, 1024 gives
  // 64, 352 gives 22, and 4096 would give 256 but is capped at 255.
  for (const Case& c : cases) {
    uint32_t value = 0xABCDEF;
    const bool ok = ComputeFrameProperty(c.width, c.height, c.key, c.first, c.kind, &value);
    EXPECT_EQ(ok, c.accepted) << c.width << "x" << c.height;
    EXPECT_EQ(value, c.accepted ? c.value : 0xABCDEFu) << c.width << "x" << c.height;
  }
  // Decoding the 1080p key-frame value recovers what was encoded: 120 units, 16:9, kind 1, key
  // frame and first packet.
  FrameProperty p = DecodeFrameProperty(0x69B078);
  EXPECT_EQ(p.width_units, 120);
  EXPECT_EQ(p.aspect_numerator, 16);
  EXPECT_EQ(p.aspect_denominator, 9);
  EXPECT_EQ(p.kind, 1);
  EXPECT_TRUE(p.key_frame);
  EXPECT_TRUE(p.first_packet);
}

TEST(RtpPacketTest, HeaderWithFramePropertyGoldenBytes) {
  RtpHeader h;
  h.marker = true;
  h.payload_type = 96;
  h.sequence_number = 0x1234;
  h.timestamp = 0x01020304;
  h.ssrc = 0x5A5A5A5A;
  h.frame_property = 0x69B078;
  uint8_t buf[32];
  // 20 bytes = 12 fixed + 4 extension header + one 4-byte word holding the element. A capacity of
  // 19 is one short and yields 0.
  ASSERT_EQ(WriteRtpHeader(h, 4, buf, sizeof(buf)), 20u);
  const Bytes golden = {0x90, 0xE0, 0x12, 0x34,   // V=2 X=1 | M=1 PT=96 | seq
                        0x01, 0x02, 0x03, 0x04,   // timestamp
                        0x5A, 0x5A, 0x5A, 0x5A,   // SSRC
                        0xBE, 0xDE, 0x00, 0x01,   // one-byte profile, 1 word
                        0x42, 0x69, 0xB0, 0x78};  // id 4 len 3, value
  EXPECT_EQ(Bytes(buf, buf + 20), golden);
  EXPECT_EQ(WriteRtpHeader(h, 4, buf, 19), 0u);
  // Element id 0 writes no extension, so the header is the 12 fixed bytes and the X bit in byte 0
  // is clear.
  EXPECT_EQ(WriteRtpHeader(h, 0, buf, sizeof(buf)), 12u);
  EXPECT_EQ(buf[0], 0x80);

  RtpHeader parsed;
  uint8_t packet[25];
  WriteRtpHeader(h, 4, packet, sizeof(packet));
  // Five bytes follow the 20-byte header, so payload_length must come out as 5.
  std::memset(packet + 20, 0xAA, 5);
  ASSERT_TRUE(ParseRtpHeader(packet, sizeof(packet), 4, &parsed));
  EXPECT_TRUE(parsed.marker);
  EXPECT_EQ(parsed.payload_type, 96);
  EXPECT_EQ(parsed.sequence_number, 0x1234);
  EXPECT_EQ(parsed.timestamp, 0x01020304u);
  EXPECT_EQ(parsed.ssrc, 0x5A5A5A5Au);
  EXPECT_TRUE(parsed.has_frame_property);
  EXPECT_EQ(parsed.frame_property, 0x69B078u);
  EXPECT_EQ(parsed.header_length, 20u);
  EXPECT_EQ(parsed.payload_length, 5u);
}

TEST(RtpPacketTest, ParserFindsElementAmongOthersAndSkipsCsrcs) {
  // One CSRC, extension of 2 words: padding byte, element id 1 (len 2), element id 4 (len 3).
  const Bytes p = {0x91, 0x7D, 0x00, 0x01, 0,    0,    0,    9,    0,    0,
                   0,    1,    0xCC, 0xCC, 0xCC, 0xCC, 0xBE, 0xDE, 0x00, 0x02,
                   0x00, 0x11, 0xAA, 0xBB, 0x42, 0x49, 0x30, 0x50, 0x01, 0x02};
  RtpHeader h;
  // 28 = 12 fixed + 4 for the CSRC + 4 extension header + 8 for the two extension words, which
  // leaves the 2 final bytes as payload.
  ASSERT_TRUE(ParseRtpHeader(p.data(), p.size(), 4, &h));
  EXPECT_EQ(h.csrc_count, 1);
  EXPECT_EQ(h.payload_type, 125);
  EXPECT_EQ(h.frame_property, 0x493050u);
  EXPECT_EQ(h.header_length, 28u);
  EXPECT_EQ(h.payload_length, 2u);
  // Asking for id 3, which the block does not hold, still parses the packet but reports no
  // element.
  ASSERT_TRUE(ParseRtpHeader(p.data(), p.size(), 3, &h));
  EXPECT_FALSE(h.has_frame_property);
}

TEST(RtpPacketTest, CorruptionTable) {
  // A valid 20-byte packet: fixed header, then a one-word extension holding element id 4 of length
  // 3. Each case below breaks exactly one rule.
  const Bytes good = {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 1, 0x42, 1, 2, 3};
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"shorter than fixed header", Bytes(good.begin(), good.begin() + 11)},
      {"version 1",
       [&] {
         Bytes b = good;
         b[0] = 0x50;
         return b;
       }()},
      {"CSRCs past the end",
       [&] {
         Bytes b = good;
         // The CSRC count becomes 15, which asks for 60 bytes the packet does not have.
         b[0] = 0x8F;
         return b;
       }()},
      {"extension header cut", Bytes(good.begin(), good.begin() + 14)},
      {"extension length past the end",
       [&] {
         Bytes b = good;
         // An extension length of 2 words needs 8 bytes, but only 4 follow.
         b[15] = 2;
         return b;
       }()},
      {"padding longer than payload",
       [&] {
         Bytes b = good;
         b[0] |= 0x20;
         // With the P bit set, the last byte is the padding count. 9 exceeds what lies after the
         // header.
         b.push_back(9);
         return b;
       }()},
      {"padding count 0",
       [&] {
         Bytes b = good;
         b[0] |= 0x20;
         // A count of 0 is refused because the count byte itself must be part of the padding.
         b.push_back(0);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    RtpHeader h;
    EXPECT_FALSE(ParseRtpHeader(c.bytes.data(), c.bytes.size(), 4, &h)) << c.name;
  }
  RtpHeader h;
  EXPECT_TRUE(ParseRtpHeader(good.data(), good.size(), 4, &h));
  // An element whose length runs past the block is ignored, not read.
  Bytes odd = good;
  // 0x4F keeps id 4 but sets the length field to 15, meaning 16 bytes inside a 4-byte block. The
  // packet still parses and only the element is dropped.
  odd[16] = 0x4F;
  ASSERT_TRUE(ParseRtpHeader(odd.data(), odd.size(), 4, &h));
  EXPECT_FALSE(h.has_frame_property);
}

TEST(RtpPacketTest, SequenceNumberOrderWraps) {
  // Ordering is modulo 2^16, so 0 is newer than 65535 across the wrap, and a number is never newer
  // than itself.
  EXPECT_TRUE(IsNewerSequenceNumber(0, 65535));
  EXPECT_TRUE(IsNewerSequenceNumber(5, 3));
  EXPECT_FALSE(IsNewerSequenceNumber(65535, 0));
  EXPECT_FALSE(IsNewerSequenceNumber(7, 7));
}

TEST(RtcpPacketTest, BuildersGoldenBytes) {
  uint8_t buf[128];
  ReportBlock block;
  block.source_ssrc = 0x5A5A5A5A;
  block.fraction_lost = 13;
  block.cumulative_lost = -2;
  block.extended_highest_sequence = 0x00010005;
  block.jitter = 7;
  block.last_sr = 0x11223344;
  block.delay_since_last_sr = 0x8000;
  // 32 = 8-byte header with SSRC + 24-byte block. The length field 7 counts 32-bit words minus
  // one, and cumulative_lost -2 appears as the 24-bit two's complement FF FF FE.
  ASSERT_EQ(BuildReceiverReport(0x01020304, &block, 1, buf, sizeof(buf)), 32u);
  const Bytes rr = {0x81, 201, 0, 7, 1, 2, 3, 4, 0x5A, 0x5A, 0x5A, 0x5A, 13, 0xFF, 0xFF, 0xFE,
                    0,    1,   0, 5, 0, 0, 0, 7, 0x11, 0x22, 0x33, 0x44, 0,  0,    0x80, 0};
  EXPECT_EQ(Bytes(buf, buf + 32), rr);

  const uint16_t seqs[] = {17, 65535, 0, 1, 18};
  // The five numbers pack into two FCI items: PID 65535 with mask 0x0003 covering 0 and 1, then
  // PID 17 with mask 0x0001 covering 18. That gives 12 + 2 × 4 = 20 bytes, with wrap order putting
  // 65535 first.
  ASSERT_EQ(BuildNack(1, 0x5A5A5A5A, seqs, 5, buf, sizeof(buf)), 20u);
  const Bytes nack = {0x81, 205,  0,    4,    0,    0,    0,    1,    0x5A, 0x5A,
                      0x5A, 0x5A, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x11, 0x00, 0x01};
  EXPECT_EQ(Bytes(buf, buf + 20), nack);

  ASSERT_EQ(BuildPli(1, 0x5A5A5A5A, buf, sizeof(buf)), 12u);
  const Bytes pli = {0x81, 206, 0, 2, 0, 0, 0, 1, 0x5A, 0x5A, 0x5A, 0x5A};
  EXPECT_EQ(Bytes(buf, buf + 12), pli);

  const uint32_t ssrc = 0x5A5A5A5A;
  // 1000000 bps is sent as exponent 2 and 18-bit mantissa 250000 (250000 << 2 = 1000000), packed
  // into the three bytes after the SSRC count.
  ASSERT_EQ(BuildRemb(1, 1000000, &ssrc, 1, buf, sizeof(buf)), 24u);
  const Bytes remb = {0x8F, 206, 0,   5,   0, 0,    0,    1,    0,    0,    0,    0,
                      'R',  'E', 'M', 'B', 1, 0x0B, 0xD0, 0x90, 0x5A, 0x5A, 0x5A, 0x5A};
  EXPECT_EQ(Bytes(buf, buf + 24), remb);

  SenderInfo info;
  info.ssrc = 0x5A5A5A5A;
  info.ntp_seconds = 0x83AA7E80;
  info.ntp_fraction = 0x80000000;
  info.rtp_timestamp = 90000;
  info.packet_count = 3;
  info.octet_count = 4000;
  // With no report blocks the SR is 28 bytes: header, SSRC, 8-byte NTP, RTP timestamp and two
  // counts. 90000 appears as 00 01 5F 90 and 4000 as 00 00 0F A0.
  ASSERT_EQ(BuildSenderReport(info, nullptr, 0, buf, sizeof(buf)), 28u);
  const Bytes sr = {0x80, 200, 0, 6, 0x5A, 0x5A, 0x5A, 0x5A, 0x83, 0xAA, 0x7E, 0x80, 0x80, 0,
                    0,    0,   0, 1, 0x5F, 0x90, 0,    0,    0,    3,    0,    0,    0x0F, 0xA0};
  EXPECT_EQ(Bytes(buf, buf + 28), sr);

  // "pc" fills the item to a word boundary, so a whole word of zeros ends the chunk.
  ASSERT_EQ(BuildSdesCname(0x5A5A5A5A, "pc", buf, sizeof(buf)), 16u);
  const Bytes sdes = {0x81, 202, 0, 3, 0x5A, 0x5A, 0x5A, 0x5A, 1, 2, 'p', 'c', 0, 0, 0, 0};
  EXPECT_EQ(Bytes(buf, buf + 16), sdes);
  // "box" makes a 5-byte item (type, length, 3 letters), so 3 zero bytes pad it to 8 and also end
  // the chunk.
  ASSERT_EQ(BuildSdesCname(1, "box", buf, sizeof(buf)), 16u);  // 5 item bytes, 3 zeros
  EXPECT_EQ(Bytes(buf + 13, buf + 16), Bytes(3, 0));
  // A PLI needs 12 bytes, so a capacity of 11 writes nothing and returns 0.
  EXPECT_EQ(BuildPli(1, 2, buf, 11), 0u);
}

TEST(RtcpPacketTest, CompoundRoundTrip) {
  uint8_t buf[256];
  size_t n = 0;
  ReportBlock block;
  block.source_ssrc = 0x5A5A5A5A;
  block.fraction_lost = 30;
  // Each builder writes at buf + n and returns its size, so the packets lie back to back in one
  // compound.
  n += BuildReceiverReport(7, &block, 1, buf + n, sizeof(buf) - n);
  n += BuildSdesCname(7, "box", buf + n, sizeof(buf) - n);
  const uint32_t ssrc = 0x5A5A5A5A;
  n += BuildRemb(7, 123456789, &ssrc, 1, buf + n, sizeof(buf) - n);
  const uint16_t seqs[] = {100, 102, 200};
  n += BuildNack(7, ssrc, seqs, 3, buf + n, sizeof(buf) - n);
  n += BuildPli(7, ssrc, buf + n, sizeof(buf) - n);
  n += BuildFir(7, ssrc, 3, buf + n, sizeof(buf) - n);

  RtcpFeedback fb;
  ASSERT_EQ(ParseRtcpCompound(buf, n, &fb), kRtcpParseOk);
  EXPECT_TRUE(fb.has_receiver_report);
  EXPECT_EQ(fb.report_sender_ssrc, 7u);
  ASSERT_EQ(fb.report_blocks.size(), 1u);
  EXPECT_EQ(fb.report_blocks[0].fraction_lost, 30);
  EXPECT_TRUE(fb.has_sdes);
  EXPECT_TRUE(fb.has_remb);
  // 123456789 keeps 18 significant bits: exponent 9, mantissa 241126.
  EXPECT_EQ(fb.remb_bitrate_bps, 241126u << 9);
  ASSERT_EQ(fb.nacks.size(), 3u);
  // The NACK items are expanded back into single sequence numbers in ascending order.
  EXPECT_EQ(fb.nacks[0].sequence_number, 100);
  EXPECT_EQ(fb.nacks[1].sequence_number, 102);
  EXPECT_EQ(fb.nacks[2].sequence_number, 200);
  EXPECT_TRUE(fb.pli);
  EXPECT_TRUE(fb.fir);
  EXPECT_EQ(fb.key_frame_request_ssrc, ssrc);
  EXPECT_EQ(fb.unknown_packets, 0);
}

TEST(RtcpPacketTest, CorruptionTable) {
  uint8_t rr[32];
  ReportBlock block;
  // A default report block is used, since only the framing matters for the corruption cases.
  ASSERT_EQ(BuildReceiverReport(7, &block, 1, rr, sizeof(rr)), 32u);
  const Bytes good(rr, rr + 32);
  uint8_t remb[24];
  const uint32_t ssrc = 1;
  BuildRemb(7, 1000, &ssrc, 1, remb, sizeof(remb));
  struct Case {
    const char* name;
    Bytes bytes;
    RtcpParseResult result;
  } cases[] = {
      {"empty", {}, kRtcpParseTooShort},
      {"three bytes", {0x80, 201, 0}, kRtcpParseTooShort},
      {"truncated RR", Bytes(good.begin(), good.begin() + 20), kRtcpParseTooShort},
      {"length field too long",
       [&] {
         Bytes b = good;
         // A length of 9 words claims 40 bytes, but only 32 exist.
         b[3] = 9;
         return b;
       }(),
       kRtcpParseTooShort},
      {"count above content",
       [&] {
         Bytes b = good;
         // The count becomes 2 report blocks while the length still covers only one.
         b[0] = 0x82;
         return b;
       }(),
       kRtcpParseBadContent},
      {"version 1",
       [&] {
         Bytes b = good;
         b[0] = 0x41;
         return b;
       }(),
       kRtcpParseBadVersion},
      {"trailing garbage",
       [&] {
         Bytes b = good;
         // One stray byte after a complete packet is too short to be a header.
         b.push_back(0x80);
         return b;
       }(),
       kRtcpParseTooShort},
      {"PLI without media SSRC", {0x81, 206, 0, 1, 0, 0, 0, 7}, kRtcpParseBadContent},
      {"REMB listing more SSRCs than it holds",
       [&] {
         Bytes b(remb, remb + 24);
         // The REMB's SSRC count becomes 2, but only one SSRC follows.
         b[16] = 2;
         return b;
       }(),
       kRtcpParseBadContent},
      {"padding count beyond packet",
       [&] {
         Bytes b = good;
         b[0] |= 0x20;
         // With the P bit set, the last byte is read as a padding count, and 40 exceeds the
         // 32-byte packet.
         b[31] = 40;
         return b;
       }(),
       kRtcpParseBadContent},
  };
  for (const Case& c : cases) {
    RtcpFeedback fb;
    EXPECT_EQ(ParseRtcpCompound(c.bytes.data(), c.bytes.size(), &fb), c.result) << c.name;
  }
  // Unknown types and formats are skipped and counted; the rest of the compound still counts.
  Bytes mixed = {0x80, 204, 0, 1, 0, 0, 0, 0,               // APP
                 0x83, 205, 0, 2, 0, 0, 0, 7, 0, 0, 0, 1};  // RTPFB format 3
  mixed.insert(mixed.end(), good.begin(), good.end());
  RtcpFeedback fb;
  ASSERT_EQ(ParseRtcpCompound(mixed.data(), mixed.size(), &fb), kRtcpParseOk);
  EXPECT_EQ(fb.unknown_packets, 2);
  EXPECT_TRUE(fb.has_receiver_report);
}

TEST(RtcpPacketTest, CompactNtpIsTheMiddle32Bits) {
  // The low 16 bits of the seconds (0x2345) and the high 16 bits of the fraction (0x6789) form the
  // result.
  EXPECT_EQ(CompactNtp(0x00012345, 0x6789ABCD), 0x23456789u);
}

TEST(RedTest, PrimaryBlockAndCorruption) {
  uint8_t block_pt = 0;
  size_t offset = 0, length = 0;
  const Bytes single = {125, 1, 2, 3};
  // With the F bit clear, the one-byte header is the primary block, which begins at offset 1 and
  // runs to the end.
  ASSERT_TRUE(ParseRedPayload(single.data(), single.size(), &block_pt, &offset, &length));
  EXPECT_EQ(block_pt, 125);
  EXPECT_EQ(offset, 1u);
  EXPECT_EQ(length, 3u);
  // One redundant block of 2 bytes, then the primary.
  const Bytes redundant = {0x80 | 97, 0, 0, 2, 125, 9, 9, 1, 2};
  // A 4-byte redundant header with length 2 and a 1-byte primary header put the primary at 4 + 1 +
  // 2 = 7, with 9 - 7 = 2 bytes.
  ASSERT_TRUE(ParseRedPayload(redundant.data(), redundant.size(), &block_pt, &offset, &length));
  EXPECT_EQ(block_pt, 125);
  EXPECT_EQ(offset, 7u);
  EXPECT_EQ(length, 2u);
  EXPECT_FALSE(ParseRedPayload(single.data(), 0, &block_pt, &offset, &length));
  EXPECT_FALSE(ParseRedPayload(redundant.data(), 3, &block_pt, &offset, &length));
  // The redundant block claims 9 bytes, but only 1 byte follows the headers.
  const Bytes too_long = {0x80 | 97, 0, 0, 9, 125, 1};
  EXPECT_FALSE(ParseRedPayload(too_long.data(), too_long.size(), &block_pt, &offset, &length));
}

// Each packet carries the 8-byte header extension, so FEC must also protect the extension bytes.
// The fill + i * 7 pattern makes every packet's body distinct.
Bytes MediaPacket(uint16_t seq, uint32_t ts, bool marker, size_t payload, uint8_t fill) {
  RtpHeader h;
  h.payload_type = 125;
  h.marker = marker;
  h.sequence_number = seq;
  h.timestamp = ts;
  h.ssrc = 0x5A5A5A5A;
  h.frame_property = 0x493078;
  Bytes b(20 + payload);
  WriteRtpHeader(h, 4, b.data(), b.size());
  for (size_t i = 0; i < payload; ++i) b[20 + i] = static_cast<uint8_t>(fill + i * 7);
  return b;
}

TEST(UlpfecTest, HeaderGoldenBytes) {
  const Bytes a = MediaPacket(0x0100, 0x11111111, false, 2, 0x10);
  const Bytes b = MediaPacket(0x0102, 0x11111111, true, 1, 0x20);
  const PacketView views[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  uint8_t out[64];
  const size_t n = GenerateFecPayload(views, 2, out, sizeof(out));
  // Bodies after the 12-byte fixed headers are 10 and 9 bytes, so the protection covers the longer
  // 10 and the length recovery is 10 xor 9 = 3.
  ASSERT_EQ(n, 18u + 10u);           // headers + longest protected body (8 ext + 2 payload)
  const Bytes header = {0x40, 0x80,  // E=0 L=1, P/X/CC xor 0 | M xor 1, PT xor 0
                        0x01, 0x00,  // SN base
                        0x00, 0x00, 0x00, 0x00,               // TS xor
                        0x00, 0x03,                           // length recovery: 10 xor 9
                        0x00, 0x0A,                           // protection length
                        0xA0, 0x00, 0x00, 0x00, 0x00, 0x00};  // mask: offsets 0 and 2
  EXPECT_EQ(Bytes(out, out + 18), header);
  FecHeader h;
  ASSERT_TRUE(ParseFecHeader(out, n, &h));
  EXPECT_TRUE(FecProtects(h, 0x0100));
  EXPECT_FALSE(FecProtects(h, 0x0101));
  EXPECT_TRUE(FecProtects(h, 0x0102));
  // The long mask covers offsets 0 to 47 from the base, so base + 48 is outside it.
  EXPECT_FALSE(FecProtects(h, 0x0100 + 48));
  EXPECT_FALSE(ParseFecHeader(out, n - 1, &h));  // shorter than the protection length
  out[0] |= 0x80;
  EXPECT_FALSE(ParseFecHeader(out, n, &h));  // E bit
}

TEST(UlpfecTest, RecoversAnySingleLossAcrossSequenceWrap) {
  std::vector<Bytes> media;
  const uint16_t first = 65533;
  // Five packets, 65533 to 65535 and then 0 and 1 across the wrap, with payloads of 30 to 430
  // bytes, so recovery must restore length as well as content.
  for (int i = 0; i < 5; ++i) {
    media.push_back(MediaPacket(static_cast<uint16_t>(first + i), 9000, i == 4, 30 + i * 100,
                                static_cast<uint8_t>(i)));
  }
  std::vector<PacketView> all;
  for (const Bytes& m : media) all.push_back({m.data(), m.size()});
  uint8_t fec[1600];
  const size_t fec_length = GenerateFecPayload(all.data(), all.size(), fec, sizeof(fec));
  ASSERT_GT(fec_length, 0u);
  for (size_t lost = 0; lost < media.size(); ++lost) {
    std::vector<PacketView> received;
    for (size_t i = 0; i < media.size(); ++i) {
      if (i != lost) received.push_back(all[i]);
    }
    uint8_t out[1600];
    const size_t n = RecoverMediaPacket(fec, fec_length, received.data(), received.size(),
                                        0x5A5A5A5A, out, sizeof(out));
    // Each single loss must come back byte for byte, header included, at the original length.
    ASSERT_EQ(n, media[lost].size()) << lost;
    EXPECT_EQ(Bytes(out, out + n), media[lost]) << lost;
  }
  // Two missing: nothing can be recovered; none missing: nothing to do.
  uint8_t out[1600];
  // Passing only the last three packets leaves two missing, which XOR parity cannot resolve.
  EXPECT_EQ(RecoverMediaPacket(fec, fec_length, all.data() + 2, 3, 1, out, sizeof(out)), 0u);
  EXPECT_EQ(RecoverMediaPacket(fec, fec_length, all.data(), 5, 1, out, sizeof(out)), 0u);
  // Sequence numbers 48 apart do not fit one mask.
  Bytes far = MediaPacket(static_cast<uint16_t>(first + 48), 9000, false, 10, 1);
  const PacketView bad[] = {all[0], {far.data(), far.size()}};
  // Offsets must fit the 48-bit mask, so two packets 48 apart make generation fail with 0.
  EXPECT_EQ(GenerateFecPayload(bad, 2, fec, sizeof(fec)), 0u);
}

// Mutated and truncated packets never make a parser read outside its input (run under ASan).
TEST(WireParsersTest, SurviveMutatedInput) {
  std::vector<Bytes> originals;
  uint8_t buf[256];
  ReportBlock block;
  const uint32_t ssrc = 0x5A5A5A5A;
  const uint16_t seqs[] = {1, 3, 40};
  size_t n = BuildReceiverReport(1, &block, 1, buf, sizeof(buf));
  n += BuildRemb(1, 500000, &ssrc, 1, buf + n, sizeof(buf) - n);
  n += BuildNack(1, ssrc, seqs, 3, buf + n, sizeof(buf) - n);
  n += BuildFir(1, ssrc, 2, buf + n, sizeof(buf) - n);
  originals.emplace_back(buf, buf + n);
  const Bytes a = MediaPacket(10, 1, false, 50, 1), b = MediaPacket(11, 1, true, 70, 2);
  originals.push_back(a);
  const PacketView views[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  uint8_t fec[512];
  const size_t fec_length = GenerateFecPayload(views, 2, fec, sizeof(fec));
  originals.emplace_back(fec, fec + fec_length);

  // A fixed seed makes each run of the 20000 mutations identical. Each round applies 1 to 4 byte
  // edits, then cuts to a random length from 0 to the full size.
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    Bytes p = originals[round % originals.size()];
    const int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; ++e) p[rng() % p.size()] = static_cast<uint8_t>(rng());
    p.resize(rng() % (p.size() + 1));
    // A heap block of exactly the mutated length, so ASan sees a read even one byte past it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[p.size()]);
    if (!p.empty()) std::memcpy(copy.get(), p.data(), p.size());
    RtcpFeedback fb;
    ParseRtcpCompound(copy.get(), p.size(), &fb);
    RtpHeader h;
    ParseRtpHeader(copy.get(), p.size(), 4, &h);
    uint8_t pt = 0;
    size_t offset = 0, length = 0;
    ParseRedPayload(copy.get(), p.size(), &pt, &offset, &length);
    FecHeader fh;
    ParseFecHeader(copy.get(), p.size(), &fh);
    uint8_t out[1600];
    // Recovery is tried with only one protected packet present, so the mutated FEC payload drives
    // the reconstruction.
    RecoverMediaPacket(copy.get(), p.size(), views, 1, 1, out, sizeof(out));
  }
}

}  // namespace
}  // namespace engine
