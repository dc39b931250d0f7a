// The box's receiver core fed packet by packet on made-up time: the feedback it sends (receiver
// report, NACK, PLI, REMB) is parsed back with the engine's RTCP parser.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/ulpfec.h"
#include "tools/box/stream_receiver.h"

namespace {

constexpr uint32_t kSsrc = 0x5A5A5A5A;
constexpr uint32_t kBoxSsrc = 0x0B0C0001;

// Builds the RED-wrapped packets the sender puts on the wire.
class Wire {
 public:
  explicit Wire(uint16_t first_seq = 1000) : seq_(first_seq) {}
  // One picture of `pieces` packets of `piece` bytes; the first piece starts with an IDR or a
  // P slice header so key pictures look like key pictures.
  std::vector<std::vector<uint8_t>> Picture(uint32_t timestamp, bool key, int pieces,
                                            size_t piece = 100) {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < pieces; ++i) {
      engine::RtpHeader header;
      header.payload_type = 96;
      header.marker = i == pieces - 1;
      header.sequence_number = seq_++;
      header.timestamp = timestamp;
      header.ssrc = kSsrc;
      header.frame_property = 0x403050 | (key ? 0x8000 : 0) | (i == 0 ? 0x200000 : 0);
      std::vector<uint8_t> packet(engine::kMaxRtpPacketSize);
      size_t used = engine::WriteRtpHeader(header, 4, packet.data(), packet.size());
      packet[used++] = 125;  // RED header: media
      for (size_t k = 0; k < piece; ++k) packet[used + k] = static_cast<uint8_t>(k + i);
      if (i == 0) {
        const uint8_t start[] = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
        std::copy(start, start + 5, packet.begin() + used);
      }
      packet.resize(used + piece);
      out.push_back(packet);
    }
    return out;
  }
  uint16_t next_seq() const { return seq_; }

 private:
  uint16_t seq_;
};

struct Harness {
  std::vector<engine::RtcpFeedback> sent;
  StreamReceiver receiver;
  explicit Harness(StreamReceiverConfig config = NoDecode())
      : receiver(config, nullptr, [this](const uint8_t* data, size_t length) {
          engine::RtcpFeedback feedback;
          EXPECT_EQ(engine::ParseRtcpCompound(data, length, &feedback), engine::kRtcpParseOk);
          sent.push_back(feedback);
        }) {}
  static StreamReceiverConfig NoDecode() {
    StreamReceiverConfig config;
    config.decode = false;
    return config;
  }
  void Feed(const std::vector<uint8_t>& packet, int64_t now_ms) {
    receiver.OnRtp(packet.data(), packet.size(), now_ms);
  }
  std::vector<uint16_t> Nacked() const {
    std::vector<uint16_t> out;
    for (const auto& f : sent) {
      for (const auto& n : f.nacks) out.push_back(n.sequence_number);
    }
    return out;
  }
  int Plis() const {
    int count = 0;
    for (const auto& f : sent) count += f.pli;
    return count;
  }
};

// Collects the access units the reorder buffer completes.
class FrameRecorder : public BoxObserver {
 public:
  void OnFrameAssembled(const AssembledFrame& frame) override { frames.push_back(frame.annexb); }
  std::vector<std::vector<uint8_t>> frames;
};

// One RTP packet carrying a whole key picture: RED-wrapped or plain, with `padding` bytes of
// RTP padding (the last one holding the count).
std::vector<uint8_t> PaddedPacket(const std::vector<uint8_t>& payload, bool red, size_t padding) {
  engine::RtpHeader header;
  header.payload_type = red ? 96 : 125;
  header.marker = true;
  header.sequence_number = 500;
  header.timestamp = 3000;
  header.ssrc = kSsrc;
  header.frame_property = 0x403050 | 0x8000 | 0x200000;
  std::vector<uint8_t> packet(engine::kMaxRtpPacketSize);
  packet.resize(engine::WriteRtpHeader(header, 4, packet.data(), packet.size()));
  if (red) packet.push_back(125);
  packet.insert(packet.end(), payload.begin(), payload.end());
  if (padding > 0) {
    packet[0] |= 0x20;
    packet.insert(packet.end(), padding - 1, 0);
    packet.push_back(static_cast<uint8_t>(padding));
  }
  return packet;
}

TEST(StreamReceiverTest, PaddingIsTakenOffOnceOnEveryPath) {
  // A payload ending in a small byte would be cut again if that byte were read as a padding
  // count; one ending in a big byte would be refused as malformed.
  const std::vector<uint8_t> ends_small = {0, 0, 0, 1, 0x65, 9, 8, 7, 2};
  const std::vector<uint8_t> ends_big = {0, 0, 0, 1, 0x65, 9, 8, 7, 0xF0};
  struct Case {
    const char* name;
    bool red;
    size_t padding;
    const std::vector<uint8_t>& payload;
  };
  const Case cases[] = {
      {"plain, no padding", false, 0, ends_small},
      {"plain, one padding byte", false, 1, ends_small},
      {"plain, four padding bytes", false, 4, ends_small},
      {"plain, padding, payload ends in a big byte", false, 3, ends_big},
      {"RED, four padding bytes", true, 4, ends_small},
      {"RED, padding, payload ends in a big byte", true, 2, ends_big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRecorder recorder;
    StreamReceiver receiver(Harness::NoDecode(), &recorder, [](const uint8_t*, size_t) {});
    std::vector<uint8_t> packet = PaddedPacket(c.payload, c.red, c.padding);
    receiver.OnRtp(packet.data(), packet.size(), 0);
    receiver.Process(1);
    EXPECT_EQ(receiver.stats().malformed_rtp, 0);
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(recorder.frames[0], c.payload);
  }
}

// Bytes the process holds from the heap (small blocks and mapped ones).
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(StreamReceiverTest, HostileInputCannotGrowTheBoxWithoutBound) {
  // What a flood of big datagrams or of ever new frame-property values may hold: the reorder
  // buffer's and the FEC window's byte bounds, with room to spare.
  constexpr size_t kAllowedGrowth = 48u << 20;
  constexpr size_t kDatagram = 65000;
  const std::vector<uint8_t> big_payload(kDatagram, 0x5A);

  // Media packets that never start a picture, before and after a first picture passed.
  auto media = [&](uint16_t seq, uint32_t property, bool red) {
    engine::RtpHeader header;
    header.payload_type = red ? 96 : 125;
    header.sequence_number = seq;
    header.timestamp = 6000 + seq;
    header.ssrc = kSsrc;
    header.frame_property = property;
    std::vector<uint8_t> packet(64);
    packet.resize(engine::WriteRtpHeader(header, 4, packet.data(), packet.size()));
    if (red) packet.push_back(125);
    packet.insert(packet.end(), big_payload.begin(), big_payload.end());
    return packet;
  };
  // FEC packets of one media packet each, carried in RED.
  auto fec = [&](uint16_t seq) {
    std::vector<uint8_t> protected_packet = media(static_cast<uint16_t>(seq - 1), 0x403050, false);
    engine::PacketView view{protected_packet.data(), protected_packet.size()};
    std::vector<uint8_t> body(kDatagram + 100);
    body.resize(engine::GenerateFecPayload(&view, 1, body.data(), body.size()));
    engine::RtpHeader header;
    header.payload_type = 96;
    header.sequence_number = seq;
    header.timestamp = 6000;
    header.ssrc = kSsrc;
    std::vector<uint8_t> packet(64);
    packet.resize(engine::WriteRtpHeader(header, 4, packet.data(), packet.size()));
    packet.push_back(97);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
  };
  struct Case {
    const char* name;
    bool first_picture;  // a whole picture passes before the flood
    std::function<std::vector<uint8_t>(uint16_t seq)> packet;
  };
  const Case cases[] = {
      {"big media, no picture yet", false, [&](uint16_t s) { return media(s, 0x403050, false); }},
      {"big media after a picture", true, [&](uint16_t s) { return media(s, 0x403050, true); }},
      {"big FEC packets", true, [&](uint16_t s) { return fec(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = HeapInUse();
    {
      StreamReceiver receiver(Harness::NoDecode(), nullptr, [](const uint8_t*, size_t) {});
      uint16_t seq = 100;
      if (c.first_picture) {
        std::vector<uint8_t> key = PaddedPacket({0, 0, 0, 1, 0x65, 1}, true, 0);
        key[2] = 0;
        key[3] = static_cast<uint8_t>(seq++);
        receiver.OnRtp(key.data(), key.size(), 0);
      }
      for (int i = 0; i < 1500; ++i, ++seq) {
        std::vector<uint8_t> packet = c.packet(seq);
        receiver.OnRtp(packet.data(), packet.size(), i / 10);
        if (i % 100 == 0) receiver.Process(i / 10);
      }
      EXPECT_LT(HeapInUse() - std::min(before, HeapInUse()), kAllowedGrowth);
      EXPECT_EQ(receiver.stats().malformed_rtp, 0);
    }
  }

  // Every packet with a new frame-property value: the record keeps the first ones and counts
  // the rest, and a statistics snapshot stays a plain copy.
  StreamReceiver receiver(Harness::NoDecode(), nullptr, [](const uint8_t*, size_t) {});
  for (uint32_t i = 0; i < 20000; ++i) {
    engine::RtpHeader header;
    header.payload_type = 125;
    header.sequence_number = static_cast<uint16_t>(i);
    header.timestamp = i;
    header.ssrc = kSsrc;
    header.frame_property = 0x400000 | i;
    uint8_t packet[64];
    size_t used = engine::WriteRtpHeader(header, 4, packet, sizeof(packet));
    packet[used++] = 1;
    receiver.OnRtp(packet, used, i / 10);
  }
  BoxStats stats = receiver.stats();
  EXPECT_LE(stats.frame_properties.size(), 64u);
  EXPECT_EQ(stats.frame_properties.count(0x400000), 1u);
  EXPECT_TRUE(std::is_trivially_copyable<BoxStats>::value);
}

TEST(StreamReceiverTest, ReceiverReportCarriesLossJitterAndSenderReportTiming) {
  Harness h;
  Wire wire;
  // A sender report at t = 100 ms.
  engine::SenderInfo info;
  info.ssrc = kSsrc;
  info.ntp_seconds = 0x12345678;
  info.ntp_fraction = 0x9ABC0000;
  uint8_t sr[100];
  size_t sr_length = engine::BuildSenderReport(info, nullptr, 0, sr, sizeof(sr));
  h.receiver.OnRtcp(sr, sr_length, 100);
  // Ten packets, two of them lost.
  auto packets = wire.Picture(9000, true, 10);
  for (int i = 0; i < 10; ++i) {
    if (i != 3 && i != 4) h.Feed(packets[i], 200);
  }
  h.receiver.Process(350);
  ASSERT_FALSE(h.sent.empty());
  const engine::RtcpFeedback& first = h.sent.front();
  ASSERT_EQ(first.report_blocks.size(), 1u);
  const engine::ReportBlock& block = first.report_blocks[0];
  EXPECT_EQ(first.report_sender_ssrc, kBoxSsrc);
  EXPECT_EQ(block.source_ssrc, kSsrc);
  EXPECT_EQ(block.extended_highest_sequence, 1009u);
  EXPECT_EQ(block.cumulative_lost, 2);
  EXPECT_EQ(block.fraction_lost, 2 * 256 / 10);
  EXPECT_EQ(block.last_sr, engine::CompactNtp(0x12345678, 0x9ABC0000));
  EXPECT_EQ(block.delay_since_last_sr, 250u * 65536 / 1000);
  EXPECT_TRUE(first.has_sdes);
  EXPECT_TRUE(first.has_remb);
  ASSERT_EQ(first.remb_ssrcs.size(), 1u);
  EXPECT_EQ(first.remb_ssrcs[0], kSsrc);
  // Loss above 10 %: the REMB asks for less than the measured rate (floored at 150 kbit/s).
  EXPECT_EQ(first.remb_bitrate_bps, 150000u);
  EXPECT_EQ(h.Nacked(), (std::vector<uint16_t>{1003, 1004}));
  EXPECT_EQ(h.receiver.stats().sender_reports, 1);
}

TEST(StreamReceiverTest, LateArrivalIsNeitherLostNorAskedForRealLossIsBoth) {
  // 120 pictures of 5 packets, 33 ms apart, their packets 1 ms apart; the numbers wrap at 65535.
  // One packet in 50 (each time a picture's first) is late, or lost and maybe sent again.
  constexpr int kPictures = 120;
  constexpr int kPieces = 5;
  constexpr int kOneIn = 50;
  constexpr int kAffected = kPictures * kPieces / kOneIn;
  constexpr int64_t kLost = -1;
  struct Case {
    const char* name;
    int64_t delay_ms;  // of the affected packets; kLost: never arrives
    bool resend;       // the PC answers each NACK 10 ms later
    int lost;          // cumulative loss of the last report
  };
  const Case cases[] = {
      {"swapped with its neighbour", 2, false, 0},
      {"overtaken by three packets", 4, false, 0},
      {"lost", kLost, false, kAffected},
      {"lost, sent again on request", kLost, true, kAffected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Wire wire(65300);
    std::multimap<int64_t, std::vector<uint8_t>> arrivals;  // in sending order per time
    std::map<uint16_t, std::vector<uint8_t>> by_seq;
    int index = 0;
    for (int p = 0; p < kPictures; ++p) {
      for (const auto& packet : wire.Picture(90000 + 3000 * p, p == 0, kPieces)) {
        const int64_t sent_ms = 33 * p + index % kPieces;
        by_seq[engine::ReadU16(packet.data() + 2)] = packet;
        const bool affected = index++ % kOneIn == 20;
        if (affected && c.delay_ms == kLost) continue;
        arrivals.emplace(sent_ms + (affected ? c.delay_ms : 0), packet);
      }
    }
    size_t answered = 0;
    for (int64_t t = 0; t <= 4100; ++t) {
      for (auto it = arrivals.lower_bound(t); it != arrivals.end() && it->first == t; ++it) {
        h.Feed(it->second, t);
      }
      h.receiver.Process(t);
      for (; c.resend && answered < h.Nacked().size(); ++answered) {
        arrivals.emplace(t + 10, by_seq[h.Nacked()[answered]]);
      }
    }
    const BoxStats stats = h.receiver.stats();
    if (c.lost == 0) {
      EXPECT_TRUE(h.Nacked().empty());
      EXPECT_EQ(stats.frames_complete, kPictures);
      for (const auto& feedback : h.sent) {
        for (const auto& block : feedback.report_blocks) {
          EXPECT_EQ(block.fraction_lost, 0);
          EXPECT_EQ(block.cumulative_lost, 0);
        }
      }
    } else {
      const std::vector<uint16_t> nacked = h.Nacked();
      EXPECT_EQ(std::set<uint16_t>(nacked.begin(), nacked.end()).size(),
                static_cast<size_t>(kAffected));
    }
    if (c.resend) {
      EXPECT_EQ(stats.recovered_nack, kAffected);
      EXPECT_EQ(stats.frames_lost, 0);
    }
    ASSERT_FALSE(h.sent.empty());
    const engine::ReportBlock& last = h.sent.back().report_blocks.at(0);
    EXPECT_EQ(last.cumulative_lost, c.lost);
    EXPECT_EQ(last.extended_highest_sequence, 65300u + kPictures * kPieces - 1);
  }
}

TEST(StreamReceiverTest, NackRepeatsAfterTheMeasuredRoundTripThenGivesUpAndAsksForAKeyFrame) {
  StreamReceiverConfig config = Harness::NoDecode();
  config.nack_max_tries = 3;
  config.nack_min_interval_ms = 5;
  config.nack_give_up_ms = 0;
  Harness h(config);
  Wire wire;
  auto key = wire.Picture(1000, true, 3);
  auto delta = wire.Picture(4000, false, 3);
  auto next = wire.Picture(7000, false, 2);
  for (const auto& p : key) h.Feed(p, 0);
  h.Feed(delta[0], 10);
  h.Feed(delta[2], 10);  // delta[1] (1004) lost
  h.receiver.Process(14);
  EXPECT_TRUE(h.Nacked().empty());  // it may still come, reordered
  h.receiver.Process(15);
  EXPECT_EQ(h.Nacked(), (std::vector<uint16_t>{1004}));
  // The retransmission comes 20 ms later: the round trip estimate moves from 50 towards 20.
  h.Feed(delta[1], 35);
  h.receiver.Process(35);
  BoxStats stats = h.receiver.stats();
  EXPECT_EQ(stats.recovered_nack, 1);
  EXPECT_EQ(stats.frames_nack, 1);
  EXPECT_EQ(stats.frames_complete, 1);

  // Now a packet that never comes: asked 3 times, then given up; the picture is lost, a PLI
  // goes out at once and again every 300 ms until a key frame arrives.
  h.Feed(next[1], 40);  // next[0] (1006) lost
  size_t before = h.Nacked().size();
  for (int64_t t = 40; t <= 1000; t += 5) h.receiver.Process(t);
  EXPECT_EQ(h.Nacked().size() - before, 3u);
  stats = h.receiver.stats();
  EXPECT_EQ(stats.frames_lost, 0);  // nothing beyond it yet: it may still be a gap
  auto later = wire.Picture(10000, false, 1);
  h.Feed(later[0], 1000);
  h.receiver.Process(1000);
  stats = h.receiver.stats();
  EXPECT_EQ(stats.frames_lost, 1);
  EXPECT_EQ(stats.frames_skipped, 1);  // the next delta picture cannot be shown
  int plis = h.Plis();
  EXPECT_GE(plis, 1);
  h.receiver.Process(1299);
  EXPECT_EQ(h.Plis(), plis);
  h.receiver.Process(1300);
  EXPECT_EQ(h.Plis(), plis + 1);
  auto fresh = wire.Picture(13000, true, 2);
  for (const auto& p : fresh) h.Feed(p, 1310);
  for (int64_t t = 1310; t <= 2500; t += 10) h.receiver.Process(t);
  EXPECT_EQ(h.Plis(), plis + 1);
  EXPECT_EQ(h.receiver.stats().key_frames, 2);
}

TEST(StreamReceiverTest, DeltaPictureFirstOrUndecodableKeyAsksForAKeyFrame) {
  {
    Harness h;
    Wire wire;
    for (const auto& p : wire.Picture(1000, false, 2)) h.Feed(p, 0);
    h.receiver.Process(1);
    EXPECT_EQ(h.Plis(), 1);
    EXPECT_EQ(h.receiver.stats().frames_skipped, 1);
  }
  {
    StreamReceiverConfig config;  // decoding on
    Harness h(config);
    Wire wire;
    for (const auto& p : wire.Picture(1000, true, 2)) h.Feed(p, 0);  // not real H.264
    h.receiver.Process(1);
    EXPECT_EQ(h.receiver.stats().decode_errors, 1);
    EXPECT_EQ(h.Plis(), 1);
    DecodedPicture picture;
    EXPECT_FALSE(h.receiver.last_picture(&picture));
  }
}

TEST(StreamReceiverTest, GarbageAndForeignPacketsAreCountedNotFatal) {
  Harness h;
  Wire wire;
  auto key = wire.Picture(1000, true, 2);
  h.Feed(key[0], 0);
  std::vector<std::vector<uint8_t>> bad = {
      {},                                                         // empty
      {0x80, 0x60, 0x00},                                         // shorter than a header
      std::vector<uint8_t>(key[0].begin(), key[0].begin() + 20),  // RED header missing
  };
  std::vector<uint8_t> wrong_version = key[1];
  wrong_version[0] = 0x40;
  bad.push_back(wrong_version);
  std::vector<uint8_t> other_ssrc = key[1];
  other_ssrc[11] ^= 1;
  std::vector<uint8_t> bad_fec = key[1];
  bad_fec[20] = 97;  // RED block says ULPFEC, but the bytes are no FEC header
  bad_fec.resize(26);
  for (const auto& p : bad) h.Feed(p, 1);
  h.Feed(other_ssrc, 1);
  h.Feed(bad_fec, 1);
  h.Feed(key[1], 2);
  BoxStats stats = h.receiver.stats();
  EXPECT_EQ(stats.malformed_rtp, 5);
  EXPECT_EQ(stats.foreign_packets, 1);
  EXPECT_EQ(stats.frames_complete, 1);
}

}  // namespace
