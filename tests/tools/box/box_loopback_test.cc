// End to end on loopback: the engine's send channel, fed by OpenH264, sends to one or two
// boxes, directly or through a lossy relay; the boxes reassemble, repair, decode and answer
// with RTCP. Box addresses are 127.0.0.2 and up; every port is a free one.
//
// Quality bound: every decoded picture is compared with the picture the source drew for its
// timestamp; luma PSNR must stay above 30 dB (the source encodes at 2.5 Mbit/s, which gives
// well above 35 dB on this pattern; a wrong or mixed-up picture falls far below 20 dB).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/rtp_rtcp/ulpfec.h"
#include "engine/video_engine/clock.h"
#include "tests/tools/box/h264_test_source.h"
#include "tests/tools/box/lossy_relay.h"
#include "tests/tools/box/pc_sender.h"
#include "tools/box/box_receiver.h"
#include "tools/box/udp_socket.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kBitrate = 2500000;
constexpr double kMinPsnr = 30.0;

struct SeenPacket {
  uint16_t seq;
  uint32_t timestamp;
  uint32_t ssrc;
  bool marker;
  bool has_property;
  uint32_t property;
  size_t header_length;
  size_t length;
  uint8_t block_type;   // payload type inside RED
  size_t block_length;  // bytes after the RED header
};

// Records what one box saw; runs on the box's receive thread.
class Recorder : public BoxObserver {
 public:
  void OnRtpPacket(const engine::RtpHeader& header, const uint8_t* data, size_t length) override {
    SeenPacket p{header.sequence_number,
                 header.timestamp,
                 header.ssrc,
                 header.marker,
                 header.has_frame_property,
                 header.frame_property,
                 header.header_length,
                 length,
                 0,
                 0};
    size_t offset = 0;
    engine::ParseRedPayload(data + header.header_length, header.payload_length, &p.block_type,
                            &offset, &p.block_length);
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(p);
  }
  void OnPicture(const DecodedPicture& picture) override {
    if (picture.width != kWidth || picture.height != kHeight) {
      std::lock_guard<std::mutex> lock(mutex_);
      wrong_size_++;
      return;
    }
    int index = static_cast<int>((picture.rtp_timestamp - 90000) / (90000 / kFps));
    H264TestSource::DrawPicture(kWidth, kHeight, index, &drawn_);
    double psnr = LumaPsnr(picture.y(), drawn_.data(), kWidth, kHeight);
    std::lock_guard<std::mutex> lock(mutex_);
    decoded_.push_back(picture.rtp_timestamp);
    min_psnr_ = std::min(min_psnr_, psnr);
  }

  std::vector<SeenPacket> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<uint32_t> decoded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decoded_;
  }
  double min_psnr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return min_psnr_;
  }
  int wrong_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrong_size_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenPacket> packets_;
  std::vector<uint32_t> decoded_;
  double min_psnr_ = 99.0;
  int wrong_size_ = 0;
  std::vector<uint8_t> drawn_;
};

struct TestBox {
  Recorder recorder;
  std::unique_ptr<BoxReceiver> box;
  TestBox(const std::string& ip, const std::string& pc_ip, uint16_t pc_port, bool decode = true) {
    BoxConfig config;
    config.listen_address = ip;
    config.rtp_port = 0;
    config.pc_address = pc_ip;
    config.pc_rtcp_port = pc_port;
    config.stream.decode = decode;
    box = std::make_unique<BoxReceiver>(config, &recorder);
  }
};

// Waits (bounded) until `done` holds.
template <typename Done>
bool WaitUntil(Done done, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WaitForPictures(const BoxReceiver& box, int64_t pictures) {
  return WaitUntil([&box, pictures] { return box.stats().pictures >= pictures; });
}

// Waits (bounded) until the box decoded the last picture sent.
bool WaitForLastPicture(const Recorder& recorder, const PcSender& pc) {
  uint32_t last = pc.sent().back().timestamp;
  return WaitUntil([&recorder, last] {
    std::vector<uint32_t> decoded = recorder.decoded();
    return !decoded.empty() && decoded.back() == last;
  });
}

// Media packets (RED block = media) grouped by timestamp, in sequence order.
std::map<uint32_t, std::vector<SeenPacket>> MediaByTimestamp(const std::vector<SeenPacket>& all) {
  std::map<uint32_t, std::vector<SeenPacket>> out;
  std::map<uint16_t, bool> seen;
  for (const SeenPacket& p : all) {
    if (p.block_type != PcSender::kMediaType || seen[p.seq]) continue;
    seen[p.seq] = true;
    out[p.timestamp].push_back(p);
  }
  for (auto& entry : out) {
    std::sort(entry.second.begin(), entry.second.end(),
              [](const SeenPacket& a, const SeenPacket& b) {
                return static_cast<int16_t>(a.seq - b.seq) < 0;
              });
  }
  return out;
}

std::vector<uint16_t> SequenceNumbers(const std::vector<SeenPacket>& packets) {
  std::vector<uint16_t> out;
  for (const SeenPacket& p : packets) out.push_back(p.seq);
  return out;
}

// A box behind a lossy relay at 127.0.0.9: PC -> relay -> box for RTP and RTCP, box -> relay
// -> PC for the feedback. Loss applies to all three legs.
struct RelayedLink {
  LossyRelay relay;
  int rtp_leg = -1, rtcp_leg = -1, back_leg = -1;
  std::unique_ptr<TestBox> box;
  RelayedLink(PcSender* pc, double loss, uint32_t random_start) : relay(random_start) {
    back_leg = relay.AddLeg("127.0.0.9", 0, "127.0.0.1", pc->rtcp_port(), loss);
    box = std::make_unique<TestBox>("127.0.0.2", "127.0.0.9", relay.port(back_leg));
    if (box->box->Start() != 0) return;
    rtp_leg = relay.AddLeg("127.0.0.9", 0, "127.0.0.2", box->box->rtp_port(), loss);
    rtcp_leg = relay.AddLeg("127.0.0.9", 0, "127.0.0.2", box->box->rtcp_port(), loss);
    if (rtp_leg < 0 || rtcp_leg < 0) return;
    pc->AddBox("127.0.0.9", relay.port(rtp_leg), relay.port(rtcp_leg));
  }
  bool ok() const { return back_leg >= 0 && rtp_leg >= 0 && rtcp_leg >= 0; }
};

// Longest run of sent pictures that the box did not decode.
int LongestFreeze(const std::vector<SentPicture>& sent, const std::vector<uint32_t>& decoded) {
  std::vector<uint32_t> got = decoded;
  std::sort(got.begin(), got.end());
  int run = 0, longest = 0;
  for (const SentPicture& p : sent) {
    bool ok = std::binary_search(got.begin(), got.end(), p.timestamp);
    run = ok ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

void PrintStats(const char* what, const BoxStats& s, const PcSender& pc) {
  printf(
      "%s: pictures %lld, lost %lld, skipped %lld, decode errors %lld, keys %lld; packets "
      "given up %lld, FEC %lld, NACK %lld; NACKs %lld (%lld numbers), PLIs %lld, key "
      "requests at the PC %d, rtt %d ms\n",
      what, static_cast<long long>(s.pictures), static_cast<long long>(s.frames_lost),
      static_cast<long long>(s.frames_skipped), static_cast<long long>(s.decode_errors),
      static_cast<long long>(s.key_frames), static_cast<long long>(s.packets_lost),
      static_cast<long long>(s.recovered_fec), static_cast<long long>(s.recovered_nack),
      static_cast<long long>(s.nack_packets), static_cast<long long>(s.nacked_seqs),
      static_cast<long long>(s.plis), pc.key_requests(), s.rtt_ms);
  int keys = 0;
  for (const SentPicture& p : pc.sent()) keys += p.key;
  printf("  the PC sent %d key pictures of %zu\n", keys, pc.sent().size());
}

TEST(BoxLoopbackTest, TwoBoxesGetOneIdenticalStreamAndDecodeEveryPicture) {
  PcSender pc(kWidth, kHeight, kFps, kBitrate);
  ASSERT_NE(pc.rtcp_port(), 0);
  TestBox a("127.0.0.2", "127.0.0.1", pc.rtcp_port());
  TestBox b("127.0.0.3", "127.0.0.1", pc.rtcp_port());
  ASSERT_EQ(a.box->Start(), 0);
  ASSERT_EQ(b.box->Start(), 0);
  ASSERT_EQ(pc.AddBox("127.0.0.2", a.box->rtp_port(), a.box->rtcp_port()), 0);
  ASSERT_EQ(pc.AddBox("127.0.0.3", b.box->rtp_port(), b.box->rtcp_port()), 0);
  ASSERT_EQ(pc.Start(), 0);
  const int kPictures = 90;
  ASSERT_EQ(pc.SendPictures(kPictures), kPictures);
  EXPECT_TRUE(WaitForPictures(*a.box, kPictures));
  EXPECT_TRUE(WaitForPictures(*b.box, kPictures));
  // Let a sender report reach both boxes before stopping.
  for (TestBox* box : {&a, &b}) {
    EXPECT_TRUE(WaitUntil([box] { return box->box->stats().sender_reports >= 1; }));
  }
  pc.Stop();
  a.box->Stop();
  b.box->Stop();

  for (TestBox* box : {&a, &b}) {
    BoxStats stats = box->box->stats();
    EXPECT_EQ(stats.pictures, kPictures);
    EXPECT_EQ(stats.decode_errors, 0);
    EXPECT_EQ(stats.frames_lost, 0);
    EXPECT_EQ(stats.ssrc, PcSender::kSsrc);
    EXPECT_EQ(stats.width, kWidth);
    EXPECT_GE(stats.key_frames, 1);
    EXPECT_GE(stats.sender_reports, 1);
    EXPECT_GE(stats.rembs, 1);
    EXPECT_EQ(box->recorder.wrong_size(), 0);
    EXPECT_GT(box->recorder.min_psnr(), kMinPsnr);
    // Frame-property values of 1280 x 720 (16:9, 80 units): key first / key later / delta
    // first / delta later packets, and nothing else.
    for (uint32_t value : stats.frame_properties) {
      EXPECT_TRUE(value == 0x69B050 || value == 0x49B050 || value == 0x693050 || value == 0x493050)
          << std::hex << value;
    }
    EXPECT_TRUE(stats.frame_properties.count(0x69B050));
    EXPECT_TRUE(stats.frame_properties.count(0x493050));
  }

  std::vector<SeenPacket> seen_a = a.recorder.packets();
  std::vector<SeenPacket> seen_b = b.recorder.packets();
  EXPECT_EQ(SequenceNumbers(seen_a), SequenceNumbers(seen_b));  // same packets, same order
  size_t fec_packets = 0;
  for (const SeenPacket& p : seen_a) {
    EXPECT_EQ(p.ssrc, PcSender::kSsrc);
    EXPECT_EQ(p.header_length, 20u);
    fec_packets += p.block_type == 97;
  }
  EXPECT_GT(fec_packets, 0u);
  // One timestamp per picture, one marker per picture, on its last media packet; the first
  // packet alone has the "first" bit; every piece but the last is full.
  auto pictures = MediaByTimestamp(seen_a);
  EXPECT_EQ(pictures.size(), static_cast<size_t>(kPictures));
  for (const auto& entry : pictures) {
    const std::vector<SeenPacket>& packets = entry.second;
    for (size_t i = 0; i < packets.size(); ++i) {
      bool last = i + 1 == packets.size();
      EXPECT_EQ(packets[i].marker, last);
      EXPECT_EQ((packets[i].property & (1u << 21)) != 0, i == 0);
      if (!last) {
        EXPECT_EQ(packets[i].block_length, 1425u);
      }
      EXPECT_LE(packets[i].length, 1472u - 18u);
    }
  }
}

TEST(BoxLoopbackTest, FiveThousandByteKeyFrameLeavesAsFourPackets) {
  PcSender pc(kWidth, kHeight, kFps, kBitrate);
  TestBox box("127.0.0.2", "127.0.0.1", pc.rtcp_port(), /*decode=*/false);
  ASSERT_EQ(box.box->Start(), 0);
  ASSERT_EQ(pc.AddBox("127.0.0.2", box.box->rtp_port(), box.box->rtcp_port()), 0);
  ASSERT_EQ(pc.Start(), 0);
  std::vector<uint8_t> unit(5000, 0x5C);
  unit[0] = unit[1] = unit[2] = 0;
  unit[3] = 1;
  unit[4] = 0x65;  // IDR slice, nal_ref_idc 3
  std::vector<uint8_t> exact(1425, 0x33);
  exact[0] = exact[1] = 0;
  exact[2] = 1;
  exact[3] = 0x41;
  int key_ts = pc.SendAccessUnit(unit, true, 1920, 1080);
  int exact_ts = pc.SendAccessUnit(exact, false, 1920, 1080);
  ASSERT_GE(key_ts, 0);
  ASSERT_GE(exact_ts, 0);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (box.box->stats().frames_assembled() < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pc.Stop();
  box.box->Stop();

  auto pictures = MediaByTimestamp(box.recorder.packets());
  const std::vector<SeenPacket>& key = pictures[static_cast<uint32_t>(key_ts)];
  ASSERT_EQ(key.size(), 4u);
  const size_t sizes[] = {1425, 1425, 1425, 725};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(key[i].block_length, sizes[i]);
    EXPECT_EQ(key[i].length, 20 + 1 + sizes[i]);  // header, RED header, piece
    EXPECT_EQ(key[i].marker, i == 3);
    EXPECT_EQ(key[i].property, i == 0 ? 0x69B078u : 0x49B078u);
  }
  const std::vector<SeenPacket>& one = pictures[static_cast<uint32_t>(exact_ts)];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].marker);
  EXPECT_EQ(one[0].property, 0x693078u);
  EXPECT_EQ(box.box->stats().frames_assembled(), 2);
}

TEST(BoxLoopbackTest, FivePercentLossEveryPictureStillDecodes) {
  PcSender pc(kWidth, kHeight, kFps, kBitrate);
  RelayedLink link(&pc, 0.05, 1234);
  ASSERT_TRUE(link.ok());

  ASSERT_EQ(pc.Start(), 0);
  link.relay.Start();
  const int kPictures = 90;
  ASSERT_EQ(pc.SendPictures(kPictures), kPictures);
  EXPECT_TRUE(WaitForPictures(*link.box->box, kPictures));
  pc.Stop();
  link.relay.Stop();
  link.box->box->Stop();

  BoxStats stats = link.box->box->stats();
  PrintStats("5% loss", stats, pc);

  EXPECT_GT(link.relay.dropped(link.rtp_leg), 0);
  EXPECT_EQ(stats.pictures, kPictures);
  EXPECT_EQ(stats.frames_lost, 0);
  EXPECT_EQ(stats.decode_errors, 0);
  EXPECT_GT(stats.recovered_fec + stats.recovered_nack, 0);
  EXPECT_GT(stats.nack_packets, 0);
  EXPECT_GT(link.box->recorder.min_psnr(), kMinPsnr);
  printf(
      "5%% loss: dropped %lld of %lld RTP, repaired %lld by FEC and %lld by NACK\n",
      static_cast<long long>(link.relay.dropped(link.rtp_leg)),
      static_cast<long long>(link.relay.dropped(link.rtp_leg) + link.relay.forwarded(link.rtp_leg)),
      static_cast<long long>(stats.recovered_fec), static_cast<long long>(stats.recovered_nack));
}

TEST(BoxLoopbackTest, TwentyPercentLossKeepsGoingWithShortFreezes) {
  PcSender pc(kWidth, kHeight, kFps, kBitrate);
  RelayedLink link(&pc, 0.20, 4321);
  ASSERT_TRUE(link.ok());
  ASSERT_EQ(pc.Start(), 0);
  link.relay.Start();
  const int kPictures = 120;
  ASSERT_EQ(pc.SendPictures(kPictures), kPictures);
  WaitForLastPicture(link.box->recorder, pc);  // a freeze at the very end shows below
  pc.Stop();
  link.relay.Stop();
  link.box->box->Stop();

  BoxStats stats = link.box->box->stats();
  PrintStats("20% loss", stats, pc);
  std::vector<uint32_t> decoded = link.box->recorder.decoded();
  int freeze = LongestFreeze(pc.sent(), decoded);
  printf("20%% loss: decoded %zu of %d, longest freeze %d pictures, %lld lost, %lld PLIs\n",
         decoded.size(), kPictures, freeze, static_cast<long long>(stats.frames_lost),
         static_cast<long long>(stats.plis));
  EXPECT_GE(decoded.size(), static_cast<size_t>(kPictures / 2));
  EXPECT_LE(freeze, kFps * 3 / 2);                     // no freeze longer than 1.5 s
  EXPECT_GT(link.box->recorder.min_psnr(), kMinPsnr);  // what is shown is never garbage
  // The stream is alive at the end: one of the last second's pictures was decoded.
  bool late_picture = false;
  for (const SentPicture& p : pc.sent()) {
    if (p.index >= kPictures - kFps &&
        std::find(decoded.begin(), decoded.end(), p.timestamp) != decoded.end()) {
      late_picture = true;
    }
  }
  EXPECT_TRUE(late_picture);
}

TEST(BoxLoopbackTest, ReorderingAloneReadsAsNoLoss) {
  // The whole-sender loss test's path without its loss: every leg holds each datagram up to
  // 20 ms, and 2 % of them keep their own hold and overtake others.
  PcSender pc(kWidth, kHeight, kFps, kBitrate);
  RelayedLink link(&pc, 0.0, 20261214);
  ASSERT_TRUE(link.ok());
  for (int leg : {link.rtp_leg, link.rtcp_leg, link.back_leg}) link.relay.SetJitter(leg, 20, 0.02);
  ASSERT_EQ(pc.Start(), 0);
  link.relay.Start();
  const int kPictures = 150;
  ASSERT_EQ(pc.SendPictures(kPictures), kPictures);
  const BoxReceiver& box = *link.box->box;
  EXPECT_TRUE(WaitForPictures(box, kPictures));
  // Wait for a periodic report sent after the last packet to reach the PC.
  const int64_t reports = box.stats().rembs;
  ASSERT_TRUE(WaitUntil([&box, reports] { return box.stats().rembs > reports; }, 3000));
  const int64_t sent_ms = engine::Clock::GetRealTimeClock()->TimeInMilliseconds();
  engine::BoxReport report;
  ASSERT_TRUE(WaitUntil([&pc, &report, sent_ms] {
    engine::SendStatistics statistics = pc.channel()->GetSendStatistics();
    if (statistics.boxes.empty()) return false;
    report = statistics.boxes[0];
    return report.received_ms >= sent_ms;
  }));
  pc.Stop();
  link.relay.Stop();
  link.box->box->Stop();

  BoxStats stats = box.stats();
  PrintStats("reordering", stats, pc);
  int overtaken = 0;
  int64_t highest = -1;
  SeqUnwrapper unwrapper;
  for (const SeenPacket& p : link.box->recorder.packets()) {
    int64_t seq = unwrapper.Unwrap(p.seq);
    overtaken += seq < highest;
    highest = std::max(highest, seq);
  }
  printf(
      "reordering: %d of %lld packets came after a later one; the box reported %d lost; "
      "%d of the PC's rate changes carried loss, at most %d/256\n",
      overtaken, static_cast<long long>(stats.rtp_packets), report.cumulative_lost,
      pc.lossy_changes(), pc.highest_loss());
  EXPECT_GT(overtaken, 0);
  EXPECT_EQ(stats.pictures, kPictures);
  EXPECT_EQ(stats.frames_lost, 0);
  // Unloaded, none or a handful; a relay stalled by a loaded machine past what the box learned
  // gave up to 35 of about 1330. Reports that read every overtaken packet as lost gave several
  // times more.
  EXPECT_LE(report.cumulative_lost * 100, 3 * stats.rtp_packets);  // at most 3 %
  // The sender's ladder steps up only on loss-free figures. Before the box has learned how
  // late this path delivers (or when a loaded machine stalls the relay past what it learned),
  // an overtaken run may still be asked for and read as lost; reports that read every
  // overtaken packet as lost gave the ladder several lossy figures in these 5 s.
  EXPECT_LE(pc.lossy_changes(), 3);
}

TEST(BoxLoopbackTest, LostPictureBringsAPliAndAKeyFrame) {
  PcSender pc(kWidth, kHeight, kFps, kBitrate);
  RelayedLink link(&pc, 0.0, 1);
  ASSERT_TRUE(link.ok());
  // Every packet of the 20th picture (first sends, retransmissions and FEC) is dropped.
  const uint32_t doomed = 90000 + 20 * (90000 / kFps);
  int rtp_leg = link.rtp_leg;
  link.relay.set_filter([rtp_leg, doomed](int leg, const uint8_t* data, size_t length) {
    return leg == rtp_leg && length >= 12 && engine::ReadU32(data + 4) == doomed;
  });
  ASSERT_EQ(pc.Start(), 0);
  link.relay.Start();
  ASSERT_EQ(pc.SendPictures(30), 30);
  // The stream goes on until the box has a new key frame (a slow machine may need longer),
  // then a little more.
  for (int more = 0; more < 120 && link.box->box->stats().key_frames < 2; more += 5) {
    ASSERT_EQ(pc.SendPictures(5), 5);
  }
  ASSERT_EQ(pc.SendPictures(10), 10);
  EXPECT_TRUE(WaitForLastPicture(link.box->recorder, pc));
  pc.Stop();
  link.relay.Stop();
  link.box->box->Stop();

  BoxStats stats = link.box->box->stats();
  EXPECT_EQ(stats.frames_lost, 1);
  EXPECT_GE(stats.plis, 1);
  EXPECT_GE(pc.key_requests(), 1);
  EXPECT_GE(stats.key_frames, 2);
  int keys = 0;
  for (const SentPicture& p : pc.sent()) keys += p.key;
  EXPECT_GE(keys, 2);
  // Pictures after the new key frame decode again, up to the last one.
  std::vector<uint32_t> decoded = link.box->recorder.decoded();
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded.back(), pc.sent().back().timestamp);
  EXPECT_EQ(std::count(decoded.begin(), decoded.end(), doomed), 0);
  EXPECT_GT(link.box->recorder.min_psnr(), kMinPsnr);
}

TEST(BoxLoopbackTest, MalformedRtcpIsDroppedWithALogLineAndTheStreamGoesOn) {
  PcSender pc(kWidth, kHeight, kFps, kBitrate);
  TestBox box("127.0.0.2", "127.0.0.1", pc.rtcp_port());
  ASSERT_EQ(box.box->Start(), 0);
  ASSERT_EQ(pc.AddBox("127.0.0.2", box.box->rtp_port(), box.box->rtcp_port()), 0);
  ASSERT_EQ(pc.Start(), 0);
  ASSERT_EQ(pc.SendPictures(10), 10);

  // Each from the right address: the box's to the PC, the PC's (127.0.0.1) to the box.
  const std::vector<std::vector<uint8_t>> bad = {
      {0x81, 0xC9, 0x00},                                // truncated header
      {0x81, 0xC9, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7, 8},  // length field past the end
      {0x41, 0xC9, 0x00, 0x01, 1, 2, 3, 4},              // version 1
      {0x80, 0xC9, 0x00, 0x00},                          // RR shorter than its SSRC
  };
  const std::vector<uint8_t> unknown = {0x80, 0xD0, 0x00, 0x01, 1, 2, 3, 4};  // type 208
  UdpSocket from_box, from_pc;
  ASSERT_EQ(from_box.Bind("127.0.0.2", 0, 0), 0);
  ASSERT_EQ(from_pc.Bind("127.0.0.1", 0, 0), 0);
  sockaddr_in pc_rtcp, box_rtcp;
  MakeAddress("127.0.0.1", pc.rtcp_port(), &pc_rtcp);
  MakeAddress("127.0.0.2", box.box->rtcp_port(), &box_rtcp);
  testing::internal::CaptureStderr();
  for (const auto& packet : bad) {
    from_box.SendTo(packet.data(), packet.size(), pc_rtcp);
    from_pc.SendTo(packet.data(), packet.size(), box_rtcp);
  }
  from_pc.SendTo(unknown.data(), unknown.size(), box_rtcp);
  ASSERT_EQ(pc.SendPictures(20), 20);
  EXPECT_TRUE(WaitForPictures(*box.box, 30));
  std::string log = testing::internal::GetCapturedStderr();
  uint64_t pc_malformed = pc.channel()->MalformedRtcpPackets();
  pc.Stop();
  box.box->Stop();

  BoxStats stats = box.box->stats();
  EXPECT_EQ(stats.malformed_rtcp, static_cast<int64_t>(bad.size()));
  EXPECT_EQ(pc_malformed, bad.size());
  EXPECT_EQ(stats.pictures, 30);
  EXPECT_NE(log.find("box drops RTCP packet"), std::string::npos) << log;
  EXPECT_NE(log.find("malformed RTCP packet dropped"), std::string::npos) << log;
}

}  // namespace
