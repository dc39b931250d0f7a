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
  void OnNetworkChanged(uint32_t, uint8_t, int64_t) override { ++reports; }
  void OnReceivedIntraFrameRequest() override { ++key_requests; }
  std::atomic<int> reports{0};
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

TEST(EngineLoopbackTest, TwoBoxesGetOneStreamAndTheirFeedbackComesBack) {
  testing_fixture::OpenH264Fixture source(640, 360, 800000);
  ASSERT_TRUE(source.ok());
  Box box1("127.0.0.1"), box2("127.0.0.2");
  ASSERT_TRUE(box1.ok() && box2.ok());

  VideoEngine* engine = VideoEngine::Create();
  ViEBase* base = ViEBase::GetInterface(engine);
  ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  ASSERT_EQ(base->Init(), 0);
  int channel_id = -1;
  ASSERT_EQ(base->CreateChannel(channel_id), 0);
  ASSERT_EQ(rtp->SetLocalSSRC(channel_id, 0x5A5A5A5A, kViEStreamTypeNormal, 0), 0);
  ASSERT_EQ(rtp->SetHybridNACKFECStatus(channel_id, true, 96, 97), 0);
  ASSERT_EQ(rtp->SetRembStatus(channel_id, true, true), 0);
  ASSERT_EQ(rtp->SetKeyFrameRequestMethod(channel_id, kViEKeyFrameRequestPliRtcp), 0);
  ASSERT_EQ(rtp->SetSendVideoFramePropertyStatus(channel_id, true, 4), 0);
  ViEChannel* channel = VideoEngineImpl::From(engine)->GetChannel(channel_id);
  ASSERT_NE(channel, nullptr);
  VideoCodec codec;
  GetVideoCodec(0, &codec);
  codec.width = 640, codec.height = 360;
  codec.startBitrate = 1200, codec.minBitrate = 800, codec.maxBitrate = 4000;
  ASSERT_EQ(channel->SetSendCodec(codec), 0);
  auto counter = std::make_unique<KeyRequestCounter>();
  KeyRequestCounter* encoder = counter.get();
  channel->SetEncoder(std::move(counter));

  UdpTransport* t1 = UdpTransport::Create(channel_id, 1);
  UdpTransport* t2 = UdpTransport::Create(channel_id, 1);
  ASSERT_EQ(network->RegisterSendTransport(channel_id, *t1), 0);
  ASSERT_EQ(t1->InitializeSendSockets("127.0.0.1", box1.rtp_port, box1.rtcp_port), 0);
  ASSERT_EQ(network->RegisterSendTransport(channel_id, *t2), 0);
  ASSERT_EQ(t2->InitializeSendSockets("127.0.0.2", box2.rtp_port, box2.rtcp_port), 0);
  ASSERT_EQ(t1->AddAllowedSource("127.0.0.2"), 0);
  RtcpForwarder forwarder(network, channel_id);
  ASSERT_EQ(t1->InitializeReceiveSockets(&forwarder, 0), 0);
  ASSERT_EQ(t1->StartReceiving(500), 0);
  ASSERT_EQ(base->StartReceive(channel_id), 0);
  ASSERT_EQ(base->StartSend(channel_id), 0);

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
        channel->SendEncodedFrame(pic.key_frame ? kVideoFrameKey : kVideoFrameDelta, 125, ts,
                                  i * 33, pic.access_unit.data(), pic.access_unit.size(), header),
        0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Wait for the pacer to empty and both boxes to hold every picture.
  ASSERT_TRUE(WaitFor([&] {
    int unused = 0;
    return channel->pacer()->QueueSizePackets() == 0 && box1.RtpCount() == box2.RtpCount() &&
           Reassemble(box1.Rtp(), &unused) == encoded;
  }));
  const std::vector<Bytes> at1 = box1.Rtp(), at2 = box2.Rtp();
  EXPECT_EQ(at1, at2);  // one SSRC, identical sequence numbers and bytes
  int media = 0;
  EXPECT_EQ(Reassemble(at1, &media), encoded);
  EXPECT_GT(media, 60);
  EXPECT_TRUE(WaitFor([&] { return box1.RtcpCount() > 0 && box2.RtcpCount() > 0; }));

  // PLI from a box reaches the encoder side; from any other address it is dropped and counted.
  uint8_t buf[64];
  const size_t pli = BuildPli(0x0B0B0B0B, 0x5A5A5A5A, buf, sizeof(buf));
  const uint16_t pc_port = t1->LocalRtcpReceivePort();
  const int requests = encoder->key_requests.load();  // StartSend asked for the first one
  box2.SendRtcp(pc_port, buf, pli);
  EXPECT_TRUE(WaitFor([&] { return encoder->key_requests.load() == requests + 1; }));
  uint16_t stranger_port = 0;
  const int stranger = BoundSocket("127.0.0.9", &stranger_port);
  ASSERT_GE(stranger, 0);
  SendTo(stranger, pc_port, buf, pli);
  EXPECT_TRUE(WaitFor([&] { return t1->DroppedForeignPackets() == 1; }));
  close(stranger);
  EXPECT_EQ(encoder->key_requests.load(), requests + 1);

  // A NACK from the second box brings the packet again, to both boxes.
  RtpHeader first;
  ASSERT_TRUE(ParseRtpHeader(at1[3].data(), at1[3].size(), 4, &first));
  const size_t nack =
      BuildNack(0x0B0B0B0B, 0x5A5A5A5A, &first.sequence_number, 1, buf, sizeof(buf));
  const size_t before = box1.RtpCount();
  box2.SendRtcp(pc_port, buf, nack);
  ASSERT_TRUE(
      WaitFor([&] { return box1.RtpCount() == before + 1 && box2.RtpCount() == before + 1; }));
  EXPECT_EQ(box1.Rtp().back(), at1[3]);
  EXPECT_EQ(box2.Rtp().back(), at1[3]);

  // Tear-down in the media sender's order.
  EXPECT_EQ(t1->StopReceiving(), 0);
  EXPECT_EQ(base->StopReceive(channel_id), 0);
  EXPECT_EQ(base->StopSend(channel_id), 0);
  EXPECT_EQ(base->DeleteChannel(channel_id), 0);
  UdpTransport::Destroy(t1);
  UdpTransport::Destroy(t2);
  EXPECT_EQ(rtp->Release() + network->Release() + base->Release(), 0);
  EXPECT_TRUE(VideoEngine::Delete(engine));
}

}  // namespace
}  // namespace engine
