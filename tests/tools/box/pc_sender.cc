/*
 * Builds the PC side of the loopback tests around one engine channel. The constructor sets the
 * channel's SSRC, NACK with FEC, frame-property element, REMB, PLI key-frame requests and H.264
 * codec, and binds an RTCP receive transport on a free port. AddBox registers one send transport
 * per box and lets RTCP in from its address, and Start begins receiving and sending. SendPictures
 * then encodes pictures from the synthetic source and paces them at the frame rate through
 * SendAccessUnit. RTCP arriving on the receiver's socket thread goes to the channel, whose encoder
 * side forwards key-frame requests to the source and records loss in atomic counters shared with
 * the test's thread.
 */
#include "tests/tools/box/pc_sender.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/video_engine/channel_encoder.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/video_codec.h"

namespace {

// The channel's encoder side: key-frame requests go to the source; of the rate changes only
// the loss is noted (the source keeps its own rate).
class KeyFrameForwarder : public engine::ChannelEncoder {
 public:
  KeyFrameForwarder(H264TestSource* source, std::atomic<int>* requests,
                    std::atomic<int>* highest_loss, std::atomic<int>* lossy_changes)
      : source_(source),
        requests_(requests),
        highest_loss_(highest_loss),
        lossy_changes_(lossy_changes) {}
  // Counts each update that carries loss and raises highest_loss_ to the largest fraction seen. On
  // failure compare_exchange_weak reloads highest and the loop retries, so it ends once the stored
  // value is at least fraction_lost.
  void OnNetworkChanged(uint32_t, uint8_t fraction_lost, int64_t) override {
    if (fraction_lost > 0) ++*lossy_changes_;
    int highest = highest_loss_->load();
    while (fraction_lost > highest &&
           !highest_loss_->compare_exchange_weak(highest, fraction_lost)) {
    }
  }
  // A PLI from a box arrives here; it is counted and then passed to the source as ForceKeyFrame.
  void OnReceivedIntraFrameRequest() override {
    ++*requests_;
    source_->ForceKeyFrame();
  }

 private:
  H264TestSource* source_;
  std::atomic<int>* requests_;
  std::atomic<int>* highest_loss_;
  std::atomic<int>* lossy_changes_;
};

}  // namespace

PcSender::PcSender(int width, int height, int fps, int bitrate_bps)
    : fps_(fps),
      source_(width, height, fps, bitrate_bps),
      channel_(new engine::ViEChannel(0, engine::Clock::GetRealTimeClock())) {
  channel_->SetSSRC(kSsrc);
  channel_->SetHybridNACKFECStatus(true, 96, 97);
  channel_->SetSendVideoFramePropertyStatus(true, 4);
  channel_->SetRembStatus(true, true);
  channel_->SetKeyFrameRequestMethod(engine::kViEKeyFrameRequestPliRtcp);
  engine::VideoCodec codec;
  codec.codecType = engine::kVideoCodecH264;
  strncpy(codec.plName, "OPENH264", sizeof(codec.plName) - 1);
  codec.plType = kMediaType;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  // startBitrate is in kbit/s: 2500000 bps gives 2500, inside the 300 to 8000 range set next.
  codec.startBitrate = static_cast<uint32_t>(bitrate_bps / 1000);
  codec.minBitrate = 300;
  codec.maxBitrate = 8000;
  codec.maxFramerate = static_cast<uint8_t>(fps);
  channel_->SetSendCodec(codec);
  // The forwarder keeps raw pointers to this object's members, so the channel must go first; Stop
  // resets it before those members are destroyed.
  channel_->SetEncoder(std::make_unique<KeyFrameForwarder>(&source_, &key_requests_, &highest_loss_,
                                                           &lossy_changes_));
  receiver_ = engine::UdpTransport::Create(99, 1);
  // rtcp_port_ stays 0 when the transport cannot be created or bound, which is what Start and the
  // tests check.
  if (receiver_ != nullptr && receiver_->InitializeReceiveSockets(this, 0, "127.0.0.1") == 0) {
    rtcp_port_ = receiver_->LocalRtcpReceivePort();
  }
}

PcSender::~PcSender() {
  Stop();
}

int PcSender::AddBox(const std::string& ip, uint16_t rtp_port, uint16_t rtcp_port) {
  engine::UdpTransport* transport =
      engine::UdpTransport::Create(static_cast<int>(transports_.size()), 1);
  if (transport == nullptr) return -1;
  if (transport->InitializeSendSockets(ip.c_str(), rtp_port, rtcp_port) != 0 ||
      channel_->RegisterSendTransport(transport) != 0) {
    // A transport that fails to set up or register is destroyed and not kept, so transports_ holds
    // only registered ones.
    engine::UdpTransport::Destroy(transport);
    return -1;
  }
  transports_.push_back(transport);
  // The box's address is allowed as an RTCP source; with no receiver this answers -1 even though
  // the send transport was kept.
  return receiver_ != nullptr ? receiver_->AddAllowedSource(ip.c_str()) : -1;
}

int PcSender::Start() {
  // A nonzero rtcp_port_ implies receiver_ was created, so the StartReceiving call below has an
  // object to use.
  if (transports_.empty() || !source_.ok() || rtcp_port_ == 0) return -1;
  if (receiver_->StartReceiving(500) != 0) return -1;
  channel_->StartReceive();
  if (channel_->StartSend() != 0) return -1;
  started_ = true;
  return 0;
}

void PcSender::Stop() {
  // Receiving stops first: its thread calls into the channel.
  if (receiver_ != nullptr) {
    receiver_->StopReceiving();
    engine::UdpTransport::Destroy(receiver_);
    receiver_ = nullptr;
  }
  if (channel_) channel_->StopSend();
  channel_.reset();
  for (engine::UdpTransport* transport : transports_) engine::UdpTransport::Destroy(transport);
  transports_.clear();
  started_ = false;
}

void PcSender::IncomingRTCPPacket(const int8_t* packet, size_t length, const char*, uint16_t) {
  // After Stop the channel is gone, and RTCP that still arrives is dropped.
  if (channel_) channel_->ReceivedRTCPPacket(packet, length);
}

int PcSender::SendAccessUnit(const std::vector<uint8_t>& unit, bool key, int width, int height) {
  if (!channel_) return -1;
  engine::RTPVideoHeader header;
  header.width = static_cast<uint16_t>(width);
  header.height = static_cast<uint16_t>(height);
  int64_t now_ms = engine::Clock::GetRealTimeClock()->TimeInMilliseconds();
  // RTP video timestamps run at 90 kHz, so at 30 fps each picture moves 3000 ticks on from the
  // first, 90000; the call answers the timestamp used, or -1.
  uint32_t timestamp = next_timestamp_;
  next_timestamp_ += 90000 / fps_;
  int result =
      channel_->SendEncodedFrame(key ? engine::kVideoFrameKey : engine::kVideoFrameDelta,
                                 kMediaType, timestamp, now_ms, unit.data(), unit.size(), header);
  return result == 0 ? static_cast<int>(timestamp) : -1;
}

int PcSender::SendPictures(int count) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now();
  std::vector<uint8_t> unit;
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    bool key = false;
    int index = next_index_++;
    // A picture the source fails to encode is neither counted nor paced, but its index is still
    // used up.
    if (source_.Encode(index, &unit, &key) != 0) continue;
    SentPicture picture;
    picture.index = index;
    // Read before SendAccessUnit advances it, so it equals the timestamp that call uses.
    picture.timestamp = next_timestamp_;
    picture.key = key;
    picture.bytes = unit.size();
    if (SendAccessUnit(unit, key, source_.width(), source_.height()) < 0) continue;
    sent_.push_back(picture);
    ++sent;
    // Sleeping until a fixed schedule keeps encode and send time from slowing the rate; at 30 fps
    // each step is 33333 µs.
    next += std::chrono::microseconds(1000000 / fps_);
    std::this_thread::sleep_until(next);
  }
  return sent;
}
