// The engine over real loopback sockets: OpenH264 access units through one channel and two
// UdpTransports to two boxes, RTCP back from the boxes (PLI, NACK), and RTCP from an address
// that is not a box.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rtp_rtcp/paced_sender.h"
#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/ulpfec.h"
#include "engine/transport/udp_transport.h"
#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_channel.h"
#include "engine/video_engine/vie_network.h"
#include "engine/video_engine/vie_rtp_rtcp.h"
#include "tests/engine/openh264_fixture.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock_ = std::chrono::steady_clock;

int BoundSocket(const char* ip, uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

void SendTo(int fd, uint16_t port, const uint8_t* data, size_t length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

template <typename Pred>
bool WaitFor(Pred pred, int timeout_ms = 3000) {
  const auto end = Clock_::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock_::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// A stand-in box: an RTP and an RTCP socket on its own loopback address, read by a thread.
class Box {
 public:
  explicit Box(const char* ip) {
    rtp_fd_ = BoundSocket(ip, &rtp_port);
    rtcp_fd_ = BoundSocket(ip, &rtcp_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Box() {
    stop_ = true;
    thread_.join();
    close(rtp_fd_);
    close(rtcp_fd_);
  }
  bool ok() const { return rtp_fd_ >= 0 && rtcp_fd_ >= 0; }
  std::vector<Bytes> Rtp() {
    std::lock_guard<std::mutex> g(lock_);
    return rtp_;
  }
  size_t RtpCount() {
    std::lock_guard<std::mutex> g(lock_);
    return rtp_.size();
  }
  size_t RtcpCount() {
    std::lock_guard<std::mutex> g(lock_);
    return rtcp_.size();
  }
  std::vector<Bytes> Rtcp() {
    std::lock_guard<std::mutex> g(lock_);
    return rtcp_;
  }
  // Sends RTCP from this box's RTCP socket to the PC.
  void SendRtcp(uint16_t pc_port, const uint8_t* data, size_t length) {
    SendTo(rtcp_fd_, pc_port, data, length);
  }
  uint16_t rtp_port = 0, rtcp_port = 0;

 private:
  void Run() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd fds[2] = {{rtp_fd_, POLLIN, 0}, {rtcp_fd_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> g(lock_);
        (i == 0 ? rtp_ : rtcp_).emplace_back(buf, buf + n);
      }
    }
  }
  int rtp_fd_ = -1, rtcp_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Bytes> rtp_, rtcp_;
  std::thread thread_;
};

class KeyRequestCounter : public ChannelEncoder {
 public:
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t, int64_t) override {
    last_bitrate = bitrate_bps;
    ++reports;
  }
  void OnReceivedIntraFrameRequest() override { ++key_requests; }
  std::atomic<int> reports{0};
  std::atomic<uint32_t> last_bitrate{0};
  std::atomic<int> key_requests{0};
};

// Hands the RTCP the transport accepted to the engine, as the media sender does.
class RtcpForwarder : public UdpTransportData {
 public:
  RtcpForwarder(ViENetwork* network, int channel) : network_(network), channel_(channel) {}
  void IncomingRTPPacket(const int8_t*, size_t, const char*, uint16_t) override {}
  void IncomingRTCPPacket(const int8_t* packet, size_t length, const char*, uint16_t) override {
    network_->ReceivedRTCPPacket(channel_, packet, length);
    ++delivered;
  }
  std::atomic<int> delivered{0};

 private:
  ViENetwork* network_;
  int channel_;
};

TEST(UdpTransportTest, SocketsAndRefusals) {
  UdpTransport* t = UdpTransport::Create(0, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(UdpTransport::Create(0, 0), nullptr);
  const uint8_t byte = 0;
  EXPECT_EQ(t->SendPacket(0, &byte, 1), -1);  // no send sockets yet
  EXPECT_EQ(t->SetToS(34), -1);
  EXPECT_EQ(t->InitializeSendSockets("not an address", 11111), -1);
  EXPECT_EQ(t->InitializeSendSockets("127.0.0.1", 0), -1);
  Box box("127.0.0.1");
  ASSERT_TRUE(box.ok());
  ASSERT_EQ(t->InitializeSendSockets("127.0.0.1", box.rtp_port, box.rtcp_port), 0);
  EXPECT_EQ(t->SetToS(34), 0);
  EXPECT_EQ(t->SetToS(64), -1);
  const uint8_t rtp[] = {0x80, 96, 0, 1}, rtcp[] = {0x80, 200, 0, 0, 9};
  EXPECT_EQ(t->SendPacket(0, rtp, sizeof(rtp)), 4);
  EXPECT_EQ(t->SendRTCPPacket(0, rtcp, sizeof(rtcp)), 5);
  EXPECT_TRUE(WaitFor([&] { return box.RtpCount() == 1 && box.RtcpCount() == 1; }));

  RtcpForwarder* none = nullptr;
  EXPECT_EQ(t->InitializeReceiveSockets(none, 0), -1);
  class Ignore : public UdpTransportData {
    void IncomingRTPPacket(const int8_t*, size_t, const char*, uint16_t) override {}
    void IncomingRTCPPacket(const int8_t*, size_t, const char*, uint16_t) override {}
  } ignore;
  EXPECT_EQ(t->StartReceiving(500), -1);  // no receive sockets
  EXPECT_EQ(t->InitializeReceiveSockets(&ignore, 0, nullptr, "239.1.1.1"), -1);
  ASSERT_EQ(t->InitializeReceiveSockets(&ignore, 0), 0);
  // A port already taken fails (the stream then runs without feedback).
  UdpTransport* other = UdpTransport::Create(0, 1);
  EXPECT_EQ(other->InitializeReceiveSockets(&ignore, t->LocalRtpReceivePort()), -1);
  EXPECT_EQ(t->StartReceiving(500), 0);
  EXPECT_EQ(t->StopReceiving(), 0);
  EXPECT_EQ(t->StopReceiving(), 0);
  UdpTransport::Destroy(other);
  UdpTransport::Destroy(t);
}

// Reassembles access units from the media packets of one box: payloads by timestamp, in
// sequence order, up to the marker.
std::map<uint32_t, Bytes> Reassemble(const std::vector<Bytes>& packets, int* media_count) {
  std::map<uint32_t, std::map<uint16_t, Bytes>> by_ts;
  for (const Bytes& p : packets) {
    RtpHeader h;
    if (!ParseRtpHeader(p.data(), p.size(), 4, &h)) continue;
    uint8_t block_type = 0;
    size_t offset = 0, length = 0;
    if (!ParseRedPayload(p.data() + h.header_length, h.payload_length, &block_type, &offset,
                         &length) ||
        block_type != 125) {
      continue;
    }
    ++*media_count;
    const uint8_t* b = p.data() + h.header_length + offset;
    by_ts[h.timestamp][h.sequence_number] = Bytes(b, b + length);
  }
  std::map<uint32_t, Bytes> out;
  for (auto& [ts, pieces] : by_ts) {
    for (auto& [seq, piece] : pieces) out[ts].insert(out[ts].end(), piece.begin(), piece.end());
  }
  return out;
}

// The engine as the media sender sets it up: one channel sending to two boxes on their own
// loopback addresses, RTCP taken on the first transport from either box.
class EngineLoopbackTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSsrc = 0x5A5A5A5A;

  void SetUp() override {
    ASSERT_TRUE(box1_.ok() && box2_.ok());
    engine_ = VideoEngine::Create();
    base_ = ViEBase::GetInterface(engine_);
    rtp_ = ViERTP_RTCP::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
    ASSERT_EQ(base_->CreateChannel(channel_id_), 0);
    ASSERT_EQ(rtp_->SetLocalSSRC(channel_id_, kSsrc, kViEStreamTypeNormal, 0), 0);
    ASSERT_EQ(rtp_->SetHybridNACKFECStatus(channel_id_, true, 96, 97), 0);
    ASSERT_EQ(rtp_->SetRembStatus(channel_id_, true, true), 0);
    ASSERT_EQ(rtp_->SetKeyFrameRequestMethod(channel_id_, kViEKeyFrameRequestPliRtcp), 0);
    ASSERT_EQ(rtp_->SetSendVideoFramePropertyStatus(channel_id_, true, 4), 0);
    channel_ = VideoEngineImpl::From(engine_)->GetChannel(channel_id_);
    ASSERT_NE(channel_, nullptr);
    VideoCodec codec;
    GetVideoCodec(0, &codec);
    codec.width = 640, codec.height = 360;
    codec.startBitrate = 1200, codec.minBitrate = 800, codec.maxBitrate = 4000;
    ASSERT_EQ(channel_->SetSendCodec(codec), 0);
    auto counter = std::make_unique<KeyRequestCounter>();
    encoder_ = counter.get();
    channel_->SetEncoder(std::move(counter));

    t1_ = UdpTransport::Create(channel_id_, 1);
    t2_ = UdpTransport::Create(channel_id_, 1);
    ASSERT_EQ(network_->RegisterSendTransport(channel_id_, *t1_), 0);
    ASSERT_EQ(t1_->InitializeSendSockets("127.0.0.1", box1_.rtp_port, box1_.rtcp_port), 0);
    ASSERT_EQ(network_->RegisterSendTransport(channel_id_, *t2_), 0);
    ASSERT_EQ(t2_->InitializeSendSockets("127.0.0.2", box2_.rtp_port, box2_.rtcp_port), 0);
    ASSERT_EQ(t1_->AddAllowedSource("127.0.0.2"), 0);
    forwarder_ = std::make_unique<RtcpForwarder>(network_, channel_id_);
    ASSERT_EQ(t1_->InitializeReceiveSockets(forwarder_.get(), 0), 0);
    ASSERT_EQ(t1_->StartReceiving(500), 0);
    ASSERT_EQ(base_->StartReceive(channel_id_), 0);
    ASSERT_EQ(base_->StartSend(channel_id_), 0);
  }

  // Tear-down in the media sender's order.
  void TearDown() override {
    if (engine_ == nullptr) return;
    if (t1_) {
      EXPECT_EQ(t1_->StopReceiving(), 0);
    }
    if (channel_) {
      EXPECT_EQ(base_->StopReceive(channel_id_), 0);
      EXPECT_EQ(base_->StopSend(channel_id_), 0);
      EXPECT_EQ(base_->DeleteChannel(channel_id_), 0);
    }
    UdpTransport::Destroy(t1_);
    UdpTransport::Destroy(t2_);
    EXPECT_EQ(rtp_->Release() + network_->Release() + base_->Release(), 0);
    EXPECT_TRUE(VideoEngine::Delete(engine_));
  }

  uint16_t PcRtcpPort() const { return t1_->LocalRtcpReceivePort(); }

  Box box1_{"127.0.0.1"}, box2_{"127.0.0.2"};
  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViERTP_RTCP* rtp_ = nullptr;
  ViENetwork* network_ = nullptr;
  int channel_id_ = -1;
  ViEChannel* channel_ = nullptr;
  KeyRequestCounter* encoder_ = nullptr;
  UdpTransport* t1_ = nullptr;
  UdpTransport* t2_ = nullptr;
  std::unique_ptr<RtcpForwarder> forwarder_;
};

TEST_F(EngineLoopbackTest, TwoBoxesGetOneStreamAndTheirFeedbackComesBack) {
  testing_fixture::OpenH264Fixture source(640, 360, 800000);
  ASSERT_TRUE(source.ok());
  std::map<uint32_t, Bytes> encoded;
  for (int i = 0; i < 60; ++i) {
    const testing_fixture::EncodedPicture pic = source.Encode(i == 0);
    if (pic.access_unit.empty()) continue;
    const uint32_t ts = 3000u * i;
    encoded[ts] = pic.access_unit;
    RTPVideoHeader header;
    header.width = 640;
    header.height = 360;
    ASSERT_EQ(
        channel_->SendEncodedFrame(pic.key_frame ? kVideoFrameKey : kVideoFrameDelta, 125, ts,
                                   i * 33, pic.access_unit.data(), pic.access_unit.size(), header),
        0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Wait for the pacer to empty and both boxes to hold every picture.
  ASSERT_TRUE(WaitFor([&] {
    int unused = 0;
    return channel_->pacer()->QueueSizePackets() == 0 && box1_.RtpCount() == box2_.RtpCount() &&
           Reassemble(box1_.Rtp(), &unused) == encoded;
  }));
  const std::vector<Bytes> at1 = box1_.Rtp(), at2 = box2_.Rtp();
  EXPECT_EQ(at1, at2);  // one SSRC, identical sequence numbers and bytes
  int media = 0;
  EXPECT_EQ(Reassemble(at1, &media), encoded);
  EXPECT_GT(media, 60);
  EXPECT_TRUE(WaitFor([&] { return box1_.RtcpCount() > 0 && box2_.RtcpCount() > 0; }));

  // PLI from a box reaches the encoder side; from any other address it is dropped and counted.
  uint8_t buf[64];
  const size_t pli = BuildPli(0x0B0B0B0B, 0x5A5A5A5A, buf, sizeof(buf));
  const uint16_t pc_port = PcRtcpPort();
  const int requests = encoder_->key_requests.load();  // StartSend asked for the first one
  box2_.SendRtcp(pc_port, buf, pli);
  EXPECT_TRUE(WaitFor([&] { return encoder_->key_requests.load() == requests + 1; }));
  uint16_t stranger_port = 0;
  const int stranger = BoundSocket("127.0.0.9", &stranger_port);
  ASSERT_GE(stranger, 0);
  SendTo(stranger, pc_port, buf, pli);
  EXPECT_TRUE(WaitFor([&] { return t1_->DroppedForeignPackets() == 1; }));
  close(stranger);
  EXPECT_EQ(encoder_->key_requests.load(), requests + 1);

  // A NACK from the second box brings the packet again, to both boxes.
  RtpHeader first;
  ASSERT_TRUE(ParseRtpHeader(at1[3].data(), at1[3].size(), 4, &first));
  const size_t nack =
      BuildNack(0x0B0B0B0B, 0x5A5A5A5A, &first.sequence_number, 1, buf, sizeof(buf));
  const size_t before = box1_.RtpCount();
  box2_.SendRtcp(pc_port, buf, nack);
  ASSERT_TRUE(
      WaitFor([&] { return box1_.RtpCount() == before + 1 && box2_.RtpCount() == before + 1; }));
  EXPECT_EQ(box1_.Rtp().back(), at1[3]);
  EXPECT_EQ(box2_.Rtp().back(), at1[3]);
}

// Wrong or hostile RTCP from a box's own address, through the real socket. Each crafted
// packet is followed by a malformed one from the same socket: once the channel has counted that,
// the packet before it has been handled.
TEST_F(EngineLoopbackTest, WrongFeedbackFromABoxIsAnsweredAsTheStandardsSay) {
  // A picture of 300 packets without FEC (not a reference picture) for NACKs to name.
  Bytes au(300 * 1425, 0x11);
  const Bytes slice = {0, 0, 0, 1, 0x01};
  std::copy(slice.begin(), slice.end(), au.begin());
  RTPVideoHeader header;
  header.width = 640;
  header.height = 360;
  ASSERT_EQ(
      channel_->SendEncodedFrame(kVideoFrameDelta, 125, 3000, 0, au.data(), au.size(), header), 0);
  ASSERT_TRUE(WaitFor([&] { return box1_.RtpCount() == 300 && box2_.RtpCount() == 300; }));
  ASSERT_TRUE(WaitFor([&] { return box1_.RtcpCount() > 0; }));  // a sender report to echo

  uint64_t malformed = 0;
  const auto deliver = [&](const Bytes& packet) {
    if (!packet.empty()) box2_.SendRtcp(PcRtcpPort(), packet.data(), packet.size());
    const uint8_t garbage[] = {0x81, 201, 0, 9};  // length past the end
    box2_.SendRtcp(PcRtcpPort(), garbage, sizeof(garbage));
    ++malformed;
    return WaitFor([&] { return channel_->MalformedRtcpPackets() == malformed; });
  };
  const auto built = [](size_t length, const uint8_t* buf) { return Bytes(buf, buf + length); };
  uint8_t buf[64];
  const uint32_t ours = kSsrc, other = 999;
  RtcpFeedback sr;
  const Bytes last_sr = box1_.Rtcp().back();
  ASSERT_EQ(ParseRtcpCompound(last_sr.data(), last_sr.size(), &sr), kRtcpParseOk);
  ReportBlock forged;  // echoes an LSR an hour before our last sender report
  forged.source_ssrc = kSsrc;
  forged.last_sr = CompactNtp(sr.sender_info.ntp_seconds - 3600, sr.sender_info.ntp_fraction);

  struct Row {
    const char* what;
    Bytes packet;
    int key_requests;  // served by the encoder side because of this packet
    uint32_t bitrate;  // the estimate handed on because of it; 0: none
  } rows[] = {
      {"REMB 900 kbit/s listing no SSRC", built(BuildRemb(7, 900000, nullptr, 0, buf, 64), buf), 0,
       0},
      {"REMB 900 kbit/s for another stream", built(BuildRemb(7, 900000, &other, 1, buf, 64), buf),
       0, 0},
      {"REMB 0 for our stream: the codec minimum", built(BuildRemb(7, 0, &ours, 1, buf, 64), buf),
       0, 800000},
      {"PLI with media source 0", built(BuildPli(7, 0, buf, 64), buf), 0, 0},
      {"PLI for another stream", built(BuildPli(7, other, buf, 64), buf), 0, 0},
      {"PLI for our stream", built(BuildPli(7, ours, buf, 64), buf), 1, 0},
      {"report echoing an LSR we never sent",
       built(BuildReceiverReport(7, &forged, 1, buf, 64), buf), 0, 0},
  };
  for (const Row& row : rows) {
    const int requests = encoder_->key_requests.load();
    const int reports = encoder_->reports.load();
    ASSERT_TRUE(deliver(row.packet)) << row.what;
    EXPECT_EQ(encoder_->key_requests.load() - requests, row.key_requests) << row.what;
    if (row.bitrate == 0) {
      EXPECT_EQ(encoder_->reports.load(), reports) << row.what;
    } else {
      EXPECT_EQ(encoder_->reports.load(), reports + 1) << row.what;
      EXPECT_EQ(encoder_->last_bitrate.load(), row.bitrate) << row.what;
    }
  }
  EXPECT_EQ(channel_->RoundTripTimeMs(), 0);  // still unknown

  // A flood of PLIs: at most one key frame per 100 ms (the round trip here is shorter).
  const int requests = encoder_->key_requests.load();
  const auto flood_start = Clock_::now();
  const Bytes pli = built(BuildPli(7, ours, buf, 64), buf);
  for (int i = 0; i < 50; ++i) box2_.SendRtcp(PcRtcpPort(), pli.data(), pli.size());
  ASSERT_TRUE(deliver({}));  // only the malformed marker after the flood
  const int64_t flood_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock_::now() - flood_start).count();
  EXPECT_LE(encoder_->key_requests.load() - requests, 1 + flood_ms / 100);

  // One NACK naming all 300 packets: resends stay within the target rate (the start rate,
  // 1200 kbit/s: 150 kB in a second), the rest are refused and counted; both boxes get the same.
  std::vector<uint16_t> seqs;
  for (const Bytes& b : box1_.Rtp()) {
    RtpHeader h;
    ASSERT_TRUE(ParseRtpHeader(b.data(), b.size(), 4, &h));
    seqs.push_back(h.sequence_number);
  }
  Bytes nack(16 + 4 * seqs.size());
  nack.resize(BuildNack(7, kSsrc, seqs.data(), seqs.size(), nack.data(), nack.size()));
  ASSERT_TRUE(deliver(nack));
  const SendStatistics stats = channel_->GetSendStatistics();
  ASSERT_GT(stats.retransmissions_refused, 0u);
  const size_t resent = seqs.size() - stats.retransmissions_refused;
  ASSERT_TRUE(WaitFor(
      [&] { return box1_.RtpCount() == 300 + resent && box2_.RtpCount() == 300 + resent; }));
  size_t resent_bytes = 0;
  const std::vector<Bytes> at1 = box1_.Rtp();
  for (size_t i = 300; i < at1.size(); ++i) resent_bytes += at1[i].size();
  EXPECT_LE(resent_bytes, 1200000u / 8);
  EXPECT_GT(resent_bytes, 1200000u / 8 - 1500);
}

}  // namespace
}  // namespace engine
