// The send channel driven directly on a simulated clock: packetiser output on the wire, FEC,
// fan-out, RTCP handling (NACK, PLI/FIR, REMB, receiver reports, malformed packets).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rtp_rtcp/bandwidth_estimation.h"
#include "engine/rtp_rtcp/paced_sender.h"
#include "engine/rtp_rtcp/packet_history.h"
#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtcp_sender.h"
#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/rtp_rtcp/ulpfec.h"
#include "engine/video_engine/vie_channel.h"
#include "engine/video_engine/vie_sender.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSsrc = 0x5A5A5A5A;
constexpr uint32_t kBoxSsrc = 0x0B0B0B0B;

class RecordingTransport : public Transport {
 public:
  explicit RecordingTransport(int answer = -2) : answer_(answer) {}
  int SendPacket(int, const void* data, size_t length) override {
    std::lock_guard<std::mutex> guard(lock_);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    rtp.emplace_back(p, p + length);
    return answer_ == -2 ? static_cast<int>(length) : answer_;
  }
  int SendRTCPPacket(int, const void* data, size_t length) override {
    std::lock_guard<std::mutex> guard(lock_);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    rtcp.emplace_back(p, p + length);
    return answer_ == -2 ? static_cast<int>(length) : answer_;
  }
  std::vector<Bytes> rtp;
  std::vector<Bytes> rtcp;

 private:
  std::mutex lock_;
  int answer_;
};

class RecordingEncoder : public ChannelEncoder {
 public:
  struct Report {
    uint32_t bitrate;
    uint8_t loss;
    int64_t rtt;
  };
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t rtt_ms) override {
    reports.push_back({bitrate_bps, fraction_lost, rtt_ms});
  }
  void OnReceivedIntraFrameRequest() override { ++key_frame_requests; }
  std::vector<Report> reports;
  int key_frame_requests = 0;
};

// A packet as the box sees it: header, and the RED block (payload type and bytes).
struct WirePacket {
  RtpHeader header;
  uint8_t block_type = 0;
  Bytes block;
  Bytes raw;
};

WirePacket Parse(const Bytes& raw) {
  WirePacket w;
  w.raw = raw;
  EXPECT_TRUE(ParseRtpHeader(raw.data(), raw.size(), 4, &w.header));
  size_t offset = 0, length = 0;
  EXPECT_TRUE(ParseRedPayload(raw.data() + w.header.header_length, w.header.payload_length,
                              &w.block_type, &offset, &length));
  const uint8_t* block = raw.data() + w.header.header_length + offset;
  w.block.assign(block, block + length);
  return w;
}

// The media packet without RED, as FEC protects it.
Bytes Unwrap(const WirePacket& w) {
  Bytes media(w.raw.begin(), w.raw.begin() + w.header.header_length);
  media[1] = static_cast<uint8_t>((media[1] & 0x80) | w.block_type);
  media.insert(media.end(), w.block.begin(), w.block.end());
  return media;
}

// An Annex-B access unit of `size` bytes: SPS-like then a slice with nal_ref_idc from `nal`.
Bytes AccessUnit(size_t size, uint8_t nal = 0x65, bool with_delimiter = false) {
  Bytes au;
  if (with_delimiter) au = {0, 0, 0, 1, 0x09, 0xF0};
  const Bytes slice = {0, 0, 0, 1, nal};
  au.insert(au.end(), slice.begin(), slice.end());
  while (au.size() < size) au.push_back(static_cast<uint8_t>(0x11 + au.size() * 13));
  au.resize(size);
  return au;
}

class ViEChannelTest : public ::testing::Test {
 protected:
  ViEChannelTest() : clock_(100000), channel_(0, &clock_) {
    channel_.set_process_thread_enabled(false);
    channel_.SetSSRC(kSsrc);
    EXPECT_EQ(channel_.SetHybridNACKFECStatus(true, 96, 97), 0);
    EXPECT_EQ(channel_.SetRembStatus(true, true), 0);
    EXPECT_EQ(channel_.SetSendVideoFramePropertyStatus(true, 4), 0);
    VideoCodec codec;
    GetVideoCodec(0, &codec);
    codec.width = 1920, codec.height = 1080;
    codec.startBitrate = 1600, codec.minBitrate = 1000, codec.maxBitrate = 4000;
    EXPECT_EQ(channel_.SetSendCodec(codec), 0);
    auto encoder = std::make_unique<RecordingEncoder>();
    encoder_ = encoder.get();
    channel_.SetEncoder(std::move(encoder));
  }

  void Start(std::vector<RecordingTransport*> transports) {
    for (RecordingTransport* t : transports) EXPECT_EQ(channel_.RegisterSendTransport(t), 0);
    EXPECT_EQ(channel_.StartSend(), 0);
  }

  int32_t Send(const Bytes& au, FrameType type, uint32_t ts, uint16_t w = 1920, uint16_t h = 1080) {
    RTPVideoHeader header;
    header.width = w;
    header.height = h;
    return channel_.SendEncodedFrame(type, 125, ts, clock_.TimeInMilliseconds(), au.data(),
                                     au.size(), header);
  }

  // Runs the pacer until its queue is empty.
  void Drain() {
    for (int i = 0; i < 2000 && channel_.pacer()->QueueSizePackets() > 0; ++i) {
      clock_.AdvanceTimeMilliseconds(5);
      channel_.Process();
    }
    ASSERT_EQ(channel_.pacer()->QueueSizePackets(), 0u);
  }

  std::vector<WirePacket> RtpOf(const RecordingTransport& t) {
    std::vector<WirePacket> out;
    for (const Bytes& b : t.rtp) out.push_back(Parse(b));
    return out;
  }

  // A report block about our stream with no loss, covering 50 packets more than the last one.
  ReportBlock NextBlock() {
    ReportBlock block;
    block.source_ssrc = kSsrc;
    block.extended_highest_sequence = highest_reported_ += 50;
    return block;
  }

  SimulatedClock clock_;
  ViEChannel channel_;
  RecordingEncoder* encoder_ = nullptr;
  uint32_t highest_reported_ = 0;
};

TEST_F(ViEChannelTest, KeyFrameOf5000BytesLeavesAsFourPiecesWithFec) {
  RecordingTransport box;
  Start({&box});
  const Bytes au = AccessUnit(5000);
  ASSERT_EQ(Send(au, kVideoFrameKey, 9000), 0);
  Drain();
  const std::vector<WirePacket> packets = RtpOf(box);
  std::vector<WirePacket> media, fec;
  for (const WirePacket& p : packets) (p.block_type == 125 ? media : fec).push_back(p);
  ASSERT_EQ(media.size(), 4u);
  const size_t sizes[] = {1425, 1425, 1425, 725};
  Bytes joined;
  for (size_t i = 0; i < 4; ++i) {
    const WirePacket& p = media[i];
    EXPECT_EQ(p.block.size(), sizes[i]);
    EXPECT_EQ(p.raw.size(), 20 + 1 + sizes[i]);  // header with element, RED byte, piece
    EXPECT_EQ(p.header.payload_type, 96);
    EXPECT_EQ(p.header.ssrc, kSsrc);
    EXPECT_EQ(p.header.timestamp, 9000u);
    EXPECT_EQ(p.header.marker, i == 3);
    EXPECT_EQ(p.header.sequence_number, static_cast<uint16_t>(media[0].header.sequence_number + i));
    ASSERT_TRUE(p.header.has_frame_property);
    EXPECT_EQ(p.header.frame_property, i == 0 ? 0x69B078u : 0x49B078u);  // bit 21 first only
    joined.insert(joined.end(), p.block.begin(), p.block.end());
  }
  EXPECT_EQ(joined, au);
  // Key pictures get at least one FEC packet after their media, able to repair any one loss.
  ASSERT_GE(fec.size(), 1u);
  EXPECT_EQ(fec[0].block_type, 97);
  EXPECT_EQ(fec[0].header.sequence_number,
            static_cast<uint16_t>(media[3].header.sequence_number + 1));
  EXPECT_EQ(fec[0].header.timestamp, 9000u);
  for (size_t lost = 0; lost < 4; ++lost) {
    std::vector<Bytes> kept;
    for (size_t i = 0; i < 4; ++i) {
      if (i != lost) kept.push_back(Unwrap(media[i]));
    }
    std::vector<PacketView> views;
    for (const Bytes& b : kept) views.push_back({b.data(), b.size()});
    uint8_t out[1600];
    const size_t n = RecoverMediaPacket(fec[0].block.data(), fec[0].block.size(), views.data(),
                                        views.size(), kSsrc, out, sizeof(out));
    EXPECT_EQ(Bytes(out, out + n), Unwrap(media[lost])) << "lost " << lost;
  }
}

TEST_F(ViEChannelTest, PieceBoundariesAndReferenceFlag) {
  RecordingTransport box;
  Start({&box});
  struct Case {
    const char* name;
    Bytes au;
    size_t media_packets;
    bool fec_expected;
  } cases[] = {
      {"exactly one piece", AccessUnit(1425), 1, true},
      {"one byte more", AccessUnit(1426), 2, true},
      {"non-reference picture gets no FEC", AccessUnit(3000, 0x01), 3, false},
      {"delimiter passed over, reference slice", AccessUnit(800, 0x41, true), 1, true},
      {"delimiter passed over, non-reference slice", AccessUnit(800, 0x01, true), 1, false},
  };
  uint32_t ts = 0;
  for (const Case& c : cases) {
    box.rtp.clear();
    ts += 3000;
    ASSERT_EQ(Send(c.au, kVideoFrameDelta, ts), 0) << c.name;
    Drain();
    size_t media = 0, fec = 0;
    for (const WirePacket& p : RtpOf(box)) {
      if (p.block_type == 125) {
        ++media;
        EXPECT_EQ(p.header.marker, media == c.media_packets) << c.name;
      } else {
        ++fec;
      }
    }
    EXPECT_EQ(media, c.media_packets) << c.name;
    EXPECT_EQ(fec > 0, c.fec_expected) << c.name;
  }
}

TEST_F(ViEChannelTest, RefusedPicturesSendNothingAndTheStreamGoesOn) {
  RecordingTransport box;
  Start({&box});
  const Bytes cases[] = {
      {},                              // empty
      {0, 0, 1, 0x65},                 // 4 bytes or fewer
      {1, 2, 3, 4, 5, 6, 7, 8},        // no start code
      {0, 0, 0, 1, 0x00, 1, 2, 3},     // NAL header byte 0
      {0, 0, 0, 1, 0x09, 0xF0, 0, 0},  // delimiter and nothing after it
      {0x65, 0x66, 0x67, 0, 0, 1},     // start code at the very end
  };
  for (const Bytes& au : cases) EXPECT_EQ(Send(au, kVideoFrameKey, 1), -1);
  Drain();
  EXPECT_TRUE(box.rtp.empty());
  EXPECT_EQ(Send(AccessUnit(100), kVideoFrameKey, 2), 0);
  Drain();
  EXPECT_FALSE(box.rtp.empty());
}

TEST_F(ViEChannelTest, PictureOfNoAspectClassKeepsThePreviousValue) {
  RecordingTransport box;
  Start({&box});
  ASSERT_EQ(Send(AccessUnit(100), kVideoFrameDelta, 1), 0);  // one packet: first, delta
  ASSERT_EQ(Send(AccessUnit(2000), kVideoFrameKey, 2, 1024, 600), 0);
  ASSERT_EQ(Send(AccessUnit(100), kVideoFrameDelta, 3, 4096, 2304), 0);
  Drain();
  for (const WirePacket& p : RtpOf(box)) {
    if (p.block_type != 125) continue;
    const uint32_t expected = p.header.timestamp == 3 ? 0x6930FFu : 0x693078u;
    EXPECT_EQ(p.header.frame_property, expected) << p.header.timestamp;
  }
}

TEST_F(ViEChannelTest, FanOutSendsIdenticalPacketsToEveryBox) {
  RecordingTransport box1, box2;
  Start({&box1, &box2});
  ASSERT_EQ(Send(AccessUnit(5000), kVideoFrameKey, 1), 0);
  Drain();
  clock_.AdvanceTimeMilliseconds(RtcpSender::kReportIntervalMs);
  channel_.Process();  // the next sender report
  ASSERT_FALSE(box1.rtp.empty());
  EXPECT_EQ(box1.rtp, box2.rtp);
  ASSERT_FALSE(box1.rtcp.empty());
  EXPECT_EQ(box1.rtcp, box2.rtcp);
  ASSERT_EQ(box1.rtcp.size(), 2u);
  RtcpFeedback sr;
  ASSERT_EQ(ParseRtcpCompound(box1.rtcp[1].data(), box1.rtcp[1].size(), &sr), kRtcpParseOk);
  EXPECT_TRUE(sr.has_sender_info);
  EXPECT_TRUE(sr.has_sdes);
  EXPECT_EQ(sr.sender_info.ssrc, kSsrc);
  EXPECT_EQ(sr.sender_info.packet_count, box1.rtp.size());
  // Registration is refused while sending.
  RecordingTransport late;
  EXPECT_EQ(channel_.RegisterSendTransport(&late), -1);
}

TEST(ViESenderTest, AnswersTheLastTransportsCountAndKeepsFour) {
  ViESender sender(0);
  const uint8_t packet[20] = {0x80, 96, 0x12, 0x34};
  EXPECT_EQ(sender.SendPacket(0, packet, sizeof(packet)), -1);  // none registered
  EXPECT_EQ(sender.SendRTCPPacket(0, packet, sizeof(packet)), -1);
  RecordingTransport failing(-1), short_count(7), ok, fourth, fifth;
  for (RecordingTransport* t : {&failing, &ok, &fourth, &short_count, &fifth}) {
    EXPECT_EQ(sender.RegisterSendTransport(t), 0);
  }
  EXPECT_EQ(sender.NumTransports(), 4u);
  // Every registered transport gets the packet, even after one failed; the answer is the last's.
  EXPECT_EQ(sender.SendPacket(0, packet, sizeof(packet)), 7);
  EXPECT_EQ(sender.SendRTCPPacket(0, packet, sizeof(packet)), 7);
  for (RecordingTransport* t : {&failing, &ok, &fourth, &short_count}) {
    EXPECT_EQ(t->rtp.size(), 1u);
    EXPECT_EQ(t->rtcp.size(), 1u);
  }
  EXPECT_TRUE(fifth.rtp.empty());
  EXPECT_TRUE(fifth.rtcp.empty());
}

TEST_F(ViEChannelTest, NackResendsFromTheHistoryOncePerRoundTrip) {
  RecordingTransport box;
  Start({&box});
  ASSERT_EQ(Send(AccessUnit(5000), kVideoFrameKey, 1), 0);
  Drain();
  const std::vector<WirePacket> sent = RtpOf(box);
  ASSERT_GE(sent.size(), 5u);
  const uint16_t media_seq = sent[1].header.sequence_number;
  const uint16_t fec_seq = sent[4].header.sequence_number;
  const uint16_t never_sent = static_cast<uint16_t>(fec_seq + 100);
  const uint16_t nack[] = {media_seq, fec_seq, never_sent};
  uint8_t buf[64];
  const size_t n = BuildNack(kBoxSsrc, kSsrc, nack, 3, buf, sizeof(buf));
  box.rtp.clear();
  ASSERT_EQ(channel_.ReceivedRTCPPacket(buf, n), 0);
  EXPECT_EQ(channel_.ReceivedRTCPPacket(buf, n), 0);  // again at once: not resent twice
  Drain();
  ASSERT_EQ(box.rtp.size(), 1u);  // FEC packets are not retransmitted
  EXPECT_EQ(box.rtp[0], sent[1].raw);
  clock_.AdvanceTimeMilliseconds(50);
  ASSERT_EQ(channel_.ReceivedRTCPPacket(buf, n), 0);
  Drain();
  EXPECT_EQ(box.rtp.size(), 2u);
  EXPECT_GT(channel_.GetSendRates().nack_bps, 0u);
  EXPECT_GT(channel_.GetSendRates().fec_bps, 0u);
  EXPECT_GT(channel_.GetSendRates().video_bps, 0u);
  // A NACK for another stream is ignored.
  const size_t other = BuildNack(kBoxSsrc, 1234, nack, 1, buf, sizeof(buf));
  clock_.AdvanceTimeMilliseconds(50);
  ASSERT_EQ(channel_.ReceivedRTCPPacket(buf, other), 0);
  Drain();
  EXPECT_EQ(box.rtp.size(), 2u);
}

TEST_F(ViEChannelTest, PliAndFirRequestKeyFrames) {
  // Pictures before StartSend are refused, so sending starts with a key-frame request.
  EXPECT_EQ(Send(AccessUnit(100), kVideoFrameDelta, 1), -1);
  Start({});
  EXPECT_EQ(encoder_->key_frame_requests, 1);
  encoder_->key_frame_requests = 0;
  uint8_t buf[32];
  ASSERT_EQ(channel_.ReceivedRTCPPacket(buf, BuildPli(kBoxSsrc, kSsrc, buf, sizeof(buf))), 0);
  EXPECT_EQ(encoder_->key_frame_requests, 1);
  clock_.AdvanceTimeMilliseconds(ViEChannel::kMinKeyFrameRequestIntervalMs);
  ASSERT_EQ(channel_.ReceivedRTCPPacket(buf, BuildFir(kBoxSsrc, kSsrc, 1, buf, sizeof(buf))), 0);
  EXPECT_EQ(encoder_->key_frame_requests, 2);
  ASSERT_EQ(channel_.ReceivedRTCPPacket(buf, BuildPli(kBoxSsrc, 999, buf, sizeof(buf))), 0);
  EXPECT_EQ(encoder_->key_frame_requests, 2);
  EXPECT_TRUE(encoder_->reports.empty());  // key-frame requests are no network report
}

TEST_F(ViEChannelTest, RembCapsAndReportsDriveTheEstimate) {
  uint8_t buf[128];
  const uint32_t ssrc = kSsrc;
  ASSERT_EQ(
      channel_.ReceivedRTCPPacket(buf, BuildRemb(kBoxSsrc, 900000, &ssrc, 1, buf, sizeof(buf))), 0);
  ASSERT_EQ(encoder_->reports.size(), 1u);
  // The REMB caps the start rate, but the codec minimum (1000 kbit/s) holds below it.
  EXPECT_EQ(encoder_->reports[0].bitrate, 1000000u);
  ASSERT_EQ(
      channel_.ReceivedRTCPPacket(buf, BuildRemb(kBoxSsrc, 1200000, &ssrc, 1, buf, sizeof(buf))),
      0);
  EXPECT_EQ(encoder_->reports.back().bitrate, 1000000u);  // a higher cap does not raise it

  // Heavy loss: the estimate drops by loss/2 (floored at the minimum) and the loss goes on.
  ReportBlock block;
  block.source_ssrc = kSsrc;
  block.fraction_lost = 64;
  block.extended_highest_sequence = 1000;
  ASSERT_EQ(
      channel_.ReceivedRTCPPacket(buf, BuildReceiverReport(kBoxSsrc, &block, 1, buf, sizeof(buf))),
      0);
  EXPECT_EQ(encoder_->reports.back().loss, 64);
  EXPECT_EQ(encoder_->reports.back().bitrate, 1000000u);
  // No loss a second later: up by 8 % + 1 kbit/s, below the REMB cap of 1.2 Mbit/s.
  clock_.AdvanceTimeMilliseconds(1000);
  block.fraction_lost = 0;
  block.extended_highest_sequence = 1050;  // the report covers 50 packets
  ASSERT_EQ(
      channel_.ReceivedRTCPPacket(buf, BuildReceiverReport(kBoxSsrc, &block, 1, buf, sizeof(buf))),
      0);
  EXPECT_EQ(encoder_->reports.back().bitrate, 1081000u);
  EXPECT_EQ(encoder_->reports.back().loss, 0);
}

TEST_F(ViEChannelTest, RoundTripTimeFromTheBoxsReport) {
  RecordingTransport box;
  Start({&box});
  channel_.Process();  // first sender report
  ASSERT_EQ(box.rtcp.size(), 1u);
  RtcpFeedback sr;
  ASSERT_EQ(ParseRtcpCompound(box.rtcp[0].data(), box.rtcp[0].size(), &sr), kRtcpParseOk);
  clock_.AdvanceTimeMilliseconds(700);
  ReportBlock block;
  block.source_ssrc = kSsrc;
  block.last_sr = CompactNtp(sr.sender_info.ntp_seconds, sr.sender_info.ntp_fraction);
  block.delay_since_last_sr = 0x8000;  // the box held it 500 ms
  uint8_t buf[64];
  ASSERT_EQ(
      channel_.ReceivedRTCPPacket(buf, BuildReceiverReport(kBoxSsrc, &block, 1, buf, sizeof(buf))),
      0);
  EXPECT_NEAR(channel_.RoundTripTimeMs(), 200, 1);
  ASSERT_FALSE(encoder_->reports.empty());
  EXPECT_NEAR(encoder_->reports.back().rtt, 200, 1);
}

// Pictures sent count accepted pictures only; each box's last report is kept by its SSRC, and the
// list stays bounded whoever reports.
TEST_F(ViEChannelTest, SendStatisticsCountPicturesAndKeepEachBoxsLastReport) {
  RecordingTransport box;
  Start({&box});
  EXPECT_EQ(Send(AccessUnit(100), kVideoFrameKey, 1), 0);
  EXPECT_EQ(Send({1, 2, 3}, kVideoFrameDelta, 2), -1);
  EXPECT_EQ(Send(AccessUnit(80), kVideoFrameDelta, 3), 0);
  auto report = [&](uint32_t box_ssrc, uint8_t fraction_lost, int32_t cumulative_lost) {
    ReportBlock block;
    block.source_ssrc = kSsrc;
    block.fraction_lost = fraction_lost;
    block.cumulative_lost = cumulative_lost;
    uint8_t buf[64];
    clock_.AdvanceTimeMilliseconds(10);
    return channel_.ReceivedRTCPPacket(buf,
                                       BuildReceiverReport(box_ssrc, &block, 1, buf, sizeof(buf)));
  };
  ASSERT_EQ(report(0xB0C5, 64, 3), 0);
  ASSERT_EQ(report(0xB0C6, 0, 0), 0);
  ASSERT_EQ(report(0xB0C5, 128, 9), 0);  // the same box again: replaces its entry
  SendStatistics stats = channel_.GetSendStatistics();
  EXPECT_EQ(stats.frames_sent, 2u);
  ASSERT_EQ(stats.boxes.size(), 2u);
  EXPECT_EQ(stats.boxes[0].box_ssrc, 0xB0C5u);
  EXPECT_EQ(stats.boxes[0].fraction_lost, 128);
  EXPECT_EQ(stats.boxes[0].cumulative_lost, 9);
  EXPECT_EQ(stats.boxes[0].rtt_ms, -1);  // no sender report echoed yet
  EXPECT_EQ(stats.boxes[1].box_ssrc, 0xB0C6u);
  EXPECT_EQ(stats.boxes[1].fraction_lost, 0);

  for (uint32_t ssrc = 1; ssrc <= 20; ++ssrc) ASSERT_EQ(report(ssrc, 1, 1), 0);
  stats = channel_.GetSendStatistics();
  ASSERT_EQ(stats.boxes.size(), ViEChannel::kMaxBoxReports);
  for (const BoxReport& b : stats.boxes) EXPECT_GT(b.box_ssrc, 12u);  // the latest eight
}

TEST_F(ViEChannelTest, MalformedRtcpIsDroppedAndCounted) {
  const Bytes cases[] = {
      {0x81, 201},                                            // truncated header
      {0x81, 201, 0, 9, 0, 0, 0, 1},                          // length past the end
      {0x41, 206, 0, 2, 0, 0, 0, 1, 0x5A, 0x5A, 0x5A, 0x5A},  // version 1
      {0x81, 206, 0, 1, 0, 0, 0, 1},                          // PLI without media SSRC
  };
  for (const Bytes& b : cases) EXPECT_EQ(channel_.ReceivedRTCPPacket(b.data(), b.size()), -1);
  EXPECT_EQ(channel_.MalformedRtcpPackets(), 4u);
  EXPECT_EQ(encoder_->key_frame_requests, 0);
  // An unknown packet type is skipped, not an error.
  const Bytes app = {0x80, 204, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(channel_.ReceivedRTCPPacket(app.data(), app.size()), 0);
}

// A key picture of about 3 MB (over 2000 packets with its FEC) leaves whole: no packet still
// waiting in the pacer loses its place in the send history to a later packet of the picture.
TEST_F(ViEChannelTest, PictureOfThousandsOfPacketsLeavesWhole) {
  RecordingTransport box;
  Start({&box});
  const Bytes au = AccessUnit(3000000);
  ASSERT_EQ(Send(au, kVideoFrameKey, 1), 0);
  Drain();
  Bytes joined;
  for (const WirePacket& p : RtpOf(box)) {
    if (p.block_type == 125) joined.insert(joined.end(), p.block.begin(), p.block.end());
  }
  EXPECT_EQ(joined.size(), au.size());
  EXPECT_TRUE(joined == au);
  EXPECT_EQ(channel_.rtp_sender()->GetStatistics().packets_not_found, 0u);
}

// A resend waiting in the pacer whose history slot a newer packet has taken is counted and
// skipped, never sent as the newer packet.
TEST_F(ViEChannelTest, QueuedPacketGoneFromTheHistoryIsCountedNotSent) {
  RecordingTransport box;
  Start({&box});
  ASSERT_EQ(Send(AccessUnit(100, 0x01), kVideoFrameDelta, 1), 0);  // one packet, no FEC
  Drain();
  ASSERT_EQ(box.rtp.size(), 1u);
  const uint16_t seq = Parse(box.rtp[0]).header.sequence_number;
  uint8_t buf[64];
  ASSERT_EQ(channel_.ReceivedRTCPPacket(buf, BuildNack(kBoxSsrc, kSsrc, &seq, 1, buf, sizeof(buf))),
            0);
  ASSERT_EQ(channel_.pacer()->QueueSizePackets(), 1u);  // the resend waits
  // Before the pacer runs, a picture of exactly one history's worth of packets: its last one
  // takes the slot of the packet waiting to be resent.
  const size_t packets = RtpSender::kHistoryCapacity;
  box.rtp.clear();
  ASSERT_EQ(Send(AccessUnit(packets * 1425, 0x01), kVideoFrameDelta, 2), 0);
  Drain();
  EXPECT_EQ(box.rtp.size(), packets);  // the picture, and no resend
  EXPECT_EQ(channel_.rtp_sender()->GetStatistics().packets_not_found, 1u);
}

// One NACK naming every stored packet: resends are held to the media target rate over a second
// and the rest are refused and counted; a second later the budget is back.
TEST_F(ViEChannelTest, RetransmissionsAreHeldToTheTargetRate) {
  RecordingTransport box;
  Start({&box});
  const size_t media_packets = 400;  // 570 kB, no FEC (not a reference picture)
  ASSERT_EQ(Send(AccessUnit(media_packets * 1425, 0x01), kVideoFrameDelta, 1), 0);
  Drain();
  std::vector<uint16_t> seqs;
  for (const Bytes& b : box.rtp) seqs.push_back(Parse(b).header.sequence_number);
  ASSERT_EQ(seqs.size(), media_packets);
  std::vector<uint8_t> nack(16 + seqs.size() * 4);
  const size_t n = BuildNack(kBoxSsrc, kSsrc, seqs.data(), seqs.size(), nack.data(), nack.size());
  ASSERT_GT(n, 0u);
  // The codec's start rate, 1600 kbit/s, is the target: 200 kB in any second.
  const size_t budget = 1600000 / 8;
  size_t refused_so_far = 0;
  for (int round = 0; round < 2; ++round) {
    box.rtp.clear();
    ASSERT_EQ(channel_.ReceivedRTCPPacket(nack.data(), n), 0);
    Drain();
    size_t resent_bytes = 0;
    for (const Bytes& b : box.rtp) resent_bytes += b.size();
    EXPECT_LE(resent_bytes, budget) << "round " << round;
    EXPECT_GT(resent_bytes, budget - 1500) << "round " << round;
    const RtpSendStatistics stats = channel_.rtp_sender()->GetStatistics();
    EXPECT_EQ(stats.retransmissions_refused - refused_so_far, media_packets - box.rtp.size())
        << "round " << round;
    refused_so_far = stats.retransmissions_refused;
    clock_.AdvanceTimeMilliseconds(1000);
  }
}

Bytes Pli(uint32_t media_ssrc) {
  uint8_t buf[32];
  return Bytes(buf, buf + BuildPli(kBoxSsrc, media_ssrc, buf, sizeof(buf)));
}

Bytes Fir(uint32_t media_ssrc) {
  uint8_t buf[32];
  return Bytes(buf, buf + BuildFir(kBoxSsrc, media_ssrc, 1, buf, sizeof(buf)));
}

Bytes Remb(uint32_t bitrate_bps, std::vector<uint32_t> ssrcs) {
  uint8_t buf[64];
  return Bytes(
      buf, buf + BuildRemb(kBoxSsrc, bitrate_bps, ssrcs.data(), ssrcs.size(), buf, sizeof(buf)));
}

Bytes ReceiverReport(const ReportBlock& block) {
  uint8_t buf[64];
  return Bytes(buf, buf + BuildReceiverReport(kBoxSsrc, &block, 1, buf, sizeof(buf)));
}

// Key-frame requests are served only when they name our stream (the PLI's media source, the
// FIR's entry), and at most once per round-trip time, at least 100 ms apart.
TEST_F(ViEChannelTest, KeyFrameRequestsNameOurStreamAndComeOncePerRoundTrip) {
  RecordingTransport box;
  Start({&box});
  channel_.Process();  // a sender report for the box to echo
  RtcpFeedback sr;
  ASSERT_EQ(ParseRtcpCompound(box.rtcp[0].data(), box.rtcp[0].size(), &sr), kRtcpParseOk);
  const int64_t sr_ms = clock_.TimeInMilliseconds();
  // The report row echoes that sender report so that the round trip is 300 ms.
  auto echo_for_300ms = [&] {
    ReportBlock block = NextBlock();
    block.last_sr = CompactNtp(sr.sender_info.ntp_seconds, sr.sender_info.ntp_fraction);
    block.delay_since_last_sr =
        static_cast<uint32_t>((clock_.TimeInMilliseconds() - sr_ms - 300) * 65536 / 1000);
    return ReceiverReport(block);
  };
  encoder_->key_frame_requests = 0;
  struct Row {
    const char* what;
    int64_t advance_ms;
    std::function<Bytes()> packet;
    bool served;
  } rows[] = {
      {"PLI for our stream", 0, [] { return Pli(kSsrc); }, true},
      {"the same at once", 0, [] { return Pli(kSsrc); }, false},
      {"50 ms later", 50, [] { return Pli(kSsrc); }, false},
      {"100 ms after the served one", 50, [] { return Pli(kSsrc); }, true},
      {"PLI with media source 0", 200, [] { return Pli(0); }, false},
      {"PLI for another stream", 0, [] { return Pli(999); }, false},
      {"FIR naming our stream", 0, [] { return Fir(kSsrc); }, true},
      {"FIR naming another stream", 200, [] { return Fir(999); }, false},
      {"report: round trip 300 ms", 0, echo_for_300ms, false},
      {"PLI 200 ms after the served one", 0, [] { return Pli(kSsrc); }, false},
      {"PLI 300 ms after the served one", 100, [] { return Pli(kSsrc); }, true},
  };
  int served = 0;
  for (const Row& row : rows) {
    clock_.AdvanceTimeMilliseconds(row.advance_ms);
    const Bytes packet = row.packet();
    ASSERT_EQ(channel_.ReceivedRTCPPacket(packet.data(), packet.size()), 0) << row.what;
    served += row.served ? 1 : 0;
    EXPECT_EQ(encoder_->key_frame_requests, served) << row.what;
  }
  EXPECT_NEAR(channel_.RoundTripTimeMs(), 300, 2);
}

// A REMB sets the receiver's cap, 0 included (the rate then sits at the codec minimum); a REMB
// that does not name our SSRC (or names none) is someone else's. The no-loss reports show
// whether a cap holds: without one the rate grows 8 % + 1 kbit/s.
TEST_F(ViEChannelTest, RembSetsTheCapOnlyWhenItNamesOurStream) {
  const auto report_after_a_second = [this] {
    clock_.AdvanceTimeMilliseconds(1000);
    return ReceiverReport(NextBlock());
  };
  struct Row {
    const char* what;
    std::function<Bytes()> packet;
    uint32_t bitrate;  // last estimate handed to the encoder side
  } rows[] = {
      {"REMB 1.2 Mbit/s for us caps the start rate", [] { return Remb(1200000, {kSsrc}); },
       1200000},
      {"REMB 0 for us: the codec minimum", [] { return Remb(0, {kSsrc}); }, 1000000},
      {"no loss: the cap of 0 holds", report_after_a_second, 1000000},
      {"REMB 3 Mbit/s with no SSRC", [] { return Remb(3000000, {}); }, 1000000},
      {"no loss: still held", report_after_a_second, 1000000},
      {"REMB 3 Mbit/s for another stream", [] { return Remb(3000000, {999}); }, 1000000},
      {"no loss: still held", report_after_a_second, 1000000},
      {"REMB 3 Mbit/s naming us among others",
       [] {
         return Remb(3000000, {999, kSsrc});
       },
       1000000},
      {"no loss: grows under the new cap", report_after_a_second, 1081000},
  };
  for (const Row& row : rows) {
    const Bytes packet = row.packet();
    ASSERT_EQ(channel_.ReceivedRTCPPacket(packet.data(), packet.size()), 0) << row.what;
    ASSERT_FALSE(encoder_->reports.empty()) << row.what;
    EXPECT_EQ(encoder_->reports.back().bitrate, row.bitrate) << row.what;
  }
}

// The round-trip time comes only from report blocks that echo one of our recent sender reports,
// and a late echo is bounded.
TEST_F(ViEChannelTest, RoundTripTimeOnlyFromEchoesOfOurSenderReports) {
  RecordingTransport box;
  Start({&box});
  std::vector<std::pair<uint32_t, int64_t>> reports;  // compact NTP, sent at
  auto send_report = [&] {
    channel_.Process();
    RtcpFeedback sr;
    ASSERT_EQ(ParseRtcpCompound(box.rtcp.back().data(), box.rtcp.back().size(), &sr), kRtcpParseOk);
    reports.emplace_back(CompactNtp(sr.sender_info.ntp_seconds, sr.sender_info.ntp_fraction),
                         clock_.TimeInMilliseconds());
  };
  send_report();
  constexpr int kNone = -1, kNeverSent = -2;
  struct Row {
    const char* what;
    int new_reports;  // sender reports sent first, one a second
    int64_t advance_ms;
    int echo;  // the k-th latest sender report, kNone (LSR 0) or kNeverSent
    int64_t claimed_rtt_ms;
    int64_t rtt_ms;  // the channel's round-trip time afterwards
  } rows[] = {
      {"echo of the latest report", 0, 300, 0, 200, 200},
      {"echo of the one before", 1, 300, 1, 300, 300},
      {"an LSR we never sent, an hour back", 0, 0, kNeverSent, 3600000, 300},
      {"no LSR", 0, 0, kNone, 100, 300},
      {"held longer than since the report", 0, 0, 0, -200, 300},
      {"held for a DLSR near 2^32", 0, 0, 0, -61000000, 300},
      {"an echo of a report long forgotten", 8, 100, 8, 100, 300},
      {"a late echo is bounded", 0, 5000, 0, 5000, ViEChannel::kMaxRoundTripMs},
      {"a genuine short round trip again", 1, 50, 0, 20, 20},
  };
  for (const Row& row : rows) {
    for (int i = 0; i < row.new_reports; ++i) {
      clock_.AdvanceTimeMilliseconds(1000);
      send_report();
    }
    clock_.AdvanceTimeMilliseconds(row.advance_ms);
    const int64_t now_ms = clock_.TimeInMilliseconds();
    ReportBlock block = NextBlock();
    if (row.echo >= 0) {
      const auto& echoed = reports[reports.size() - 1 - row.echo];
      block.last_sr = echoed.first;
      const int64_t held_ms = now_ms - echoed.second - row.claimed_rtt_ms;
      block.delay_since_last_sr = static_cast<uint32_t>(held_ms * 65536 / 1000);
    } else if (row.echo == kNeverSent) {
      block.last_sr =
          reports.back().first - static_cast<uint32_t>(row.claimed_rtt_ms / 1000 * 65536);
    }
    const Bytes packet = ReceiverReport(block);
    ASSERT_EQ(channel_.ReceivedRTCPPacket(packet.data(), packet.size()), 0) << row.what;
    EXPECT_NEAR(channel_.RoundTripTimeMs(), row.rtt_ms, 2) << row.what;
    ASSERT_FALSE(encoder_->reports.empty());
    EXPECT_NEAR(encoder_->reports.back().rtt, row.rtt_ms, 2) << row.what;
  }
}

// The pacer spreads a burst so that it is out within about 50 ms, never sends ahead of its
// budget, and never lets more than 64 kB + W x 52 Mbit/s leave in any window of W ms.
class CountingCallback : public PacedSender::Callback {
 public:
  explicit CountingCallback(SimulatedClock* clock) : clock_(clock) {}
  size_t TimeToSendPacket(uint16_t seq, int64_t, bool retransmission) override {
    sends.push_back({clock_->TimeInMilliseconds(), seq, retransmission});
    return 1200;
  }
  struct Send {
    int64_t at_ms;
    uint16_t seq;
    bool retransmission;
  };
  std::vector<Send> sends;
  SimulatedClock* clock_;
};

TEST(PacedSenderTest, SpreadsABurstAndSendsRetransmissionsFirst) {
  SimulatedClock clock(0);
  CountingCallback callback(&clock);
  PacedSender pacer(&clock, &callback, 1600);  // paced at 4 Mbit/s = 500 bytes/ms
  for (uint16_t seq = 0; seq < 100; ++seq) pacer.InsertPacket(seq, 0, 1200, false);
  pacer.InsertPacket(500, 0, 1200, true);
  for (int i = 0; i < 100; ++i) {
    clock.AdvanceTimeMilliseconds(5);
    pacer.Process();
  }
  ASSERT_EQ(callback.sends.size(), 101u);
  EXPECT_TRUE(callback.sends[0].retransmission);
  for (size_t i = 1; i < callback.sends.size(); ++i) {
    EXPECT_EQ(callback.sends[i].seq, i - 1);  // in order
  }
  // 120 kB would take 240 ms at 500 bytes/ms: it leaves within about kMaxQueueDrainMs instead,
  // however low the target, but no faster than the burst bound lets it (64 kB, then 6.5 kB/ms).
  const int64_t span = callback.sends.back().at_ms - callback.sends.front().at_ms;
  EXPECT_GE(span, 8);
  EXPECT_LE(span, PacedSender::kMaxQueueDrainMs + 10);
  callback.sends.clear();
  pacer.SetTargetBitrate(100);  // 250 kbit/s paced
  for (uint16_t seq = 0; seq < 100; ++seq) pacer.InsertPacket(seq, 0, 1200, false);
  for (int i = 0; i < 200 && pacer.QueueSizePackets() > 0; ++i) {
    clock.AdvanceTimeMilliseconds(5);
    pacer.Process();
  }
  EXPECT_EQ(pacer.QueueSizePackets(), 0u);
  EXPECT_LE(callback.sends.back().at_ms - callback.sends.front().at_ms,
            PacedSender::kMaxQueueDrainMs + 10);
}

// However large the queue and however the process thread is scheduled, no window of W ms carries
// more than 64 kB + W x 52 Mbit/s (+ the packet that overdraws the budget).
TEST(PacedSenderTest, NoWindowCarriesMoreThanTheBurstBound) {
  const int ticks[] = {1, 3, 5, 10, 30};
  for (int tick : ticks) {
    SimulatedClock clock(0);
    CountingCallback callback(&clock);
    PacedSender pacer(&clock, &callback, 1600);
    pacer.Process();
    for (uint16_t seq = 0; seq < 1000; ++seq) pacer.InsertPacket(seq, 0, 1200, false);  // 1.2 MB
    for (int i = 0; i < 2000 && pacer.QueueSizePackets() > 0; ++i) {
      clock.AdvanceTimeMilliseconds(tick);
      pacer.Process();
    }
    ASSERT_EQ(callback.sends.size(), 1000u) << tick;
    const double per_ms = PacedSender::kMaxBurstBytes / PacedSender::kBurstWindowMs;
    for (int64_t window : {0, 1, 10, 30, 100}) {
      size_t first = 0;
      double worst = 0;
      for (size_t last = 0; last < callback.sends.size(); ++last) {
        while (callback.sends[last].at_ms - callback.sends[first].at_ms > window) ++first;
        worst = std::max(worst, 1200.0 * static_cast<double>(last - first + 1));
      }
      EXPECT_LE(worst, PacedSender::kMaxBurstBytes + window * per_ms + 1200)
          << "tick " << tick << " ms, window " << window << " ms";
    }
  }
}

// A pacer that was idle (not polled) for a long time starts a burst with the budget of one poll
// interval, not of the whole idle time.
TEST(PacedSenderTest, IdleTimeGivesNoMoreThanOnePollOfBudget) {
  struct Case {
    int64_t idle_ms;
    size_t sends;  // 500 bytes/ms, 1200-byte packets, idle pacer holds at most 1500 bytes
  } cases[] = {
      {0, 2},   // polled just now: the idle packet's 1500 bytes
      {2, 3},   // 1500 + 1000
      {5, 4},   // 1500 + 2500: one poll interval
      {20, 4},  // no more than one interval however long the sleep
      {1000, 4},
  };
  for (const Case& c : cases) {
    SimulatedClock clock(0);
    CountingCallback callback(&clock);
    PacedSender pacer(&clock, &callback, 1600);
    pacer.Process();
    clock.AdvanceTimeMilliseconds(50);
    pacer.Process();  // idle: the budget is capped at one packet
    clock.AdvanceTimeMilliseconds(c.idle_ms);
    // Six packets: few enough that draining them within kMaxQueueDrainMs needs no more than
    // the target's 500 bytes/ms.
    for (uint16_t seq = 0; seq < 6; ++seq) pacer.InsertPacket(seq, 0, 1200, false);
    pacer.Process();
    EXPECT_EQ(callback.sends.size(), c.sends) << "idle " << c.idle_ms << " ms";
  }
}

// The process thread's idle wait ends when a packet is queued or the waits are stopped (a broken
// wake-up would hang here for a minute, not fail on timing).
TEST(PacedSenderTest, IdleWaitEndsOnAQueuedPacketAndOnStop) {
  SimulatedClock clock(0);
  CountingCallback callback(&clock);
  PacedSender pacer(&clock, &callback, 1600);
  pacer.Process();  // starts the budget clock
  std::thread waiter([&pacer] { pacer.WaitForPacket(60000); });
  pacer.InsertPacket(1, 0, 1200, false);
  waiter.join();
  pacer.WaitForPacket(60000);  // a waiting packet: at once
  clock.AdvanceTimeMilliseconds(5);
  pacer.Process();
  ASSERT_EQ(pacer.QueueSizePackets(), 0u);
  std::thread stopped([&pacer] { pacer.WaitForPacket(60000); });
  pacer.SetWaitStopped(true);
  stopped.join();
  pacer.WaitForPacket(60000);  // stays stopped
  pacer.SetWaitStopped(false);
  pacer.InsertPacket(2, 0, 1200, false);
  pacer.WaitForPacket(60000);
  EXPECT_EQ(pacer.QueueSizePackets(), 1u);
}

TEST(RtpPacketHistoryTest, RingIndexedBySequenceNumberAcrossTheWrap) {
  RtpPacketHistory history(4);
  uint8_t packet[kMaxRtpPacketSize] = {0x80, 96};
  for (uint16_t seq : {65534, 65535, 0, 1, 2}) {
    packet[2] = static_cast<uint8_t>(seq >> 8), packet[3] = static_cast<uint8_t>(seq);
    ASSERT_TRUE(history.Put(packet, 100 + seq % 7, seq, 0,
                            seq == 1 ? kDontRetransmit : kAllowRetransmission));
  }
  EXPECT_FALSE(history.Put(packet, kMaxRtpPacketSize + 1, 3, 0, kAllowRetransmission));
  uint8_t out[kMaxRtpPacketSize];
  // 65534 shared its slot with 2 and is gone; a lookup never returns the wrong packet.
  EXPECT_EQ(history.Get(65534, false, 0, 0, out, nullptr), 0u);
  ASSERT_EQ(history.Get(2, false, 0, 0, out, nullptr), 100u + 2 % 7);
  EXPECT_EQ(out[3], 2);
  ASSERT_EQ(history.Get(65535, false, 0, 0, out, nullptr), 100u + 65535 % 7);
  // Retransmission: not before the first send, not for FEC-like packets; the first resend at
  // once, later ones at most once per interval.
  EXPECT_EQ(history.Get(0, true, 10, 5, out, nullptr), 0u);
  history.MarkSent(0, 10);
  history.MarkSent(1, 10);
  EXPECT_EQ(history.Get(0, true, 11, 5, out, nullptr), 100u);
  history.MarkSent(0, 11, true);
  EXPECT_EQ(history.Get(0, true, 14, 5, out, nullptr), 0u);
  EXPECT_EQ(history.Get(0, true, 16, 5, out, nullptr), 100u);
  EXPECT_EQ(history.Get(1, true, 100, 5, out, nullptr), 0u);
}

// The bytes are kept in blocks allocated on first use: slots on both sides of a block border
// and at the ends of the ring keep their own packets, and a slot whose block was never written
// is simply empty.
TEST(RtpPacketHistoryTest, SlotsAcrossBlockBordersAndUnwrittenBlocks) {
  RtpPacketHistory history(8192);
  uint8_t out[kMaxRtpPacketSize];
  EXPECT_EQ(history.Get(4000, false, 0, 0, out, nullptr), 0u);
  history.MarkSent(4000, 5);  // nothing to mark
  uint8_t packet[kMaxRtpPacketSize] = {0x80, 96};
  const uint16_t numbers[] = {63, 64, 8191, 8192, 65472};
  for (uint16_t seq : numbers) {
    packet[2] = static_cast<uint8_t>(seq >> 8), packet[3] = static_cast<uint8_t>(seq);
    packet[kMaxRtpPacketSize - 1] = static_cast<uint8_t>(seq * 7);
    ASSERT_TRUE(history.Put(packet, kMaxRtpPacketSize, seq, seq, kAllowRetransmission));
  }
  for (uint16_t seq : numbers) {
    int64_t capture_ms = -1;
    ASSERT_EQ(history.Get(seq, false, 0, 0, out, &capture_ms), kMaxRtpPacketSize) << seq;
    EXPECT_EQ(out[2] << 8 | out[3], seq);
    EXPECT_EQ(out[kMaxRtpPacketSize - 1], static_cast<uint8_t>(seq * 7));
    EXPECT_EQ(capture_ms, seq);
  }
  // 8192 took the slot of 0, which was never written; 63 + 8192 finds the slot of 63 taken.
  EXPECT_EQ(history.Get(0, false, 0, 0, out, nullptr), 0u);
  EXPECT_EQ(history.Get(63 + 8192, false, 0, 0, out, nullptr), 0u);
  EXPECT_EQ(history.Get(4000, false, 0, 0, out, nullptr), 0u);
}

TEST(BandwidthEstimationTest, LossStepsAndRembCap) {
  SendSideBandwidthEstimation bwe;
  bwe.SetBitrates(2000000, 100000, 4000000);
  struct Step {
    const char* what;
    int64_t at_ms;
    int loss;  // -1: a REMB instead
    uint32_t remb;
    uint32_t expected;
  } steps[] = {
      {"heavy loss halves the loss share", 0, 64, 0, 1750000},
      {"again within 300 ms + rtt: held", 200, 64, 0, 1750000},
      {"again after 300 ms", 300, 64, 0, 1531250},
      {"moderate loss holds", 1000, 20, 0, 1531250},
      {"no loss: +8 % + 1 kbit/s", 1100, 0, 0, 1654750},
      {"no loss within a second: held", 1500, 0, 0, 1654750},
      {"REMB caps at once", 1600, -1, 1200000, 1200000},
      {"no growth above the REMB", 3000, 0, 0, 1200000},
      {"REMB above the maximum", 3100, -1, 9000000, 1200000},
      {"growth up to the maximum", 4200, 0, 0, 1297000},
      {"REMB 0 is a cap: the minimum", 4300, -1, 0, 100000},
      {"no growth under a cap of 0", 5300, 0, 0, 100000},
      {"a higher REMB lifts the cap", 5400, -1, 2000000, 100000},
      {"growth again", 6300, 0, 0, 109000},
      {"loss floors at the minimum", 20000, 255, 0, 100000},
  };
  for (const Step& s : steps) {
    if (s.loss < 0) {
      bwe.UpdateReceiverEstimate(s.remb);
    } else {
      bwe.UpdateReceiverBlock(static_cast<uint8_t>(s.loss), 0, s.at_ms);
    }
    EXPECT_EQ(bwe.bitrate_bps(), s.expected) << s.what;
  }
  for (int i = 0; i < 20; ++i) bwe.UpdateReceiverBlock(255, 0, 30000 + i * 400);
  EXPECT_EQ(bwe.bitrate_bps(), 100000u);
}

}  // namespace
}  // namespace engine
