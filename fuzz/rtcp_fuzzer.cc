// RTCP from the boxes as the sender reads it: the compound parser (report blocks, NACK, PLI,
// FIR, REMB, SDES, unknown packets) and the send channel's handling of what it said
// (retransmissions from the send history, key-frame requests, loss and REMB into the bandwidth
// estimate), on a simulated clock.
//
// Input: records (see fuzz_input.h). Kind 0: one RTCP datagram from a box. Kind 1: time passes
// (first byte x 4 ms) and the channel's process step runs. Kind 2: the encoder hands the channel
// a picture of (first two bytes) bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/video_engine/channel_encoder.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/transport.h"
#include "engine/video_engine/video_codec.h"
#include "engine/video_engine/vie_channel.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr uint32_t kSsrc = 0x5A5A5A5A;

class NullTransport : public engine::Transport {
 public:
  int SendPacket(int, const void*, size_t length) override { return static_cast<int>(length); }
  int SendRTCPPacket(int, const void*, size_t length) override {
    return static_cast<int>(length);
  }
};

class NullEncoder : public engine::ChannelEncoder {
 public:
  void OnNetworkChanged(uint32_t, uint8_t, int64_t) override {}
  void OnReceivedIntraFrameRequest() override {}
};

std::vector<uint8_t> AccessUnit(size_t size, bool key) {
  std::vector<uint8_t> unit(size < 5 ? 5 : size);
  const uint8_t start[5] = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
  for (size_t i = 0; i < 5; ++i) unit[i] = start[i];
  for (size_t i = 5; i < unit.size(); ++i) unit[i] = static_cast<uint8_t>(i * 31 + 7);
  return unit;
}

struct Sender {
  engine::SimulatedClock clock{100000};
  NullTransport transport;
  engine::ViEChannel channel{0, &clock};
  uint32_t timestamp = 9000;

  Sender() {
    channel.set_process_thread_enabled(false);
    channel.SetSSRC(kSsrc);
    channel.SetHybridNACKFECStatus(true, 96, 97);
    channel.SetRembStatus(true, true);
    channel.SetSendVideoFramePropertyStatus(true, 4);
    engine::VideoCodec codec;
    engine::GetVideoCodec(0, &codec);
    codec.width = 1280;
    codec.height = 720;
    codec.startBitrate = 1600;
    codec.minBitrate = 300;
    codec.maxBitrate = 4000;
    channel.SetSendCodec(codec);
    channel.SetEncoder(std::make_unique<NullEncoder>());
    channel.RegisterSendTransport(&transport);
    channel.StartSend();
  }

  void Picture(size_t size, bool key) {
    const std::vector<uint8_t> unit = AccessUnit(size, key);
    engine::RTPVideoHeader header;
    header.width = 1280;
    header.height = 720;
    channel.SendEncodedFrame(key ? engine::kVideoFrameKey : engine::kVideoFrameDelta, 125,
                             timestamp, clock.TimeInMilliseconds(), unit.data(), unit.size(),
                             header);
    timestamp += 3000;
  }

  void Pass(int64_t ms) {
    for (int64_t left = ms; left > 0; left -= 5) {
      clock.AdvanceTimeMilliseconds(left < 5 ? left : 5);
      channel.Process();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sender sender;
  // A key picture and two more, so NACKs find packets in the send history.
  sender.Picture(6000, true);
  sender.Pass(40);
  sender.Picture(1500, false);
  sender.Picture(300, false);
  sender.Pass(40);

  fuzz::RecordReader records(data, size);
  uint8_t kind = 0;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  while (records.Next(&kind, &bytes, &length)) {
    switch (kind % 3) {
      case 0: {
        const fuzz::ExactCopy packet(bytes, length);
        engine::RtcpFeedback feedback;
        engine::ParseRtcpCompound(packet.data(), packet.size(), &feedback);
        sender.channel.ReceivedRTCPPacket(packet.data(), packet.size());
        break;
      }
      case 1:
        sender.Pass(length > 0 ? bytes[0] * 4 : 1);
        break;
      case 2:
        sender.Picture(length >= 2 ? (bytes[0] << 8 | bytes[1]) % 20000 : 100,
                       length >= 3 && (bytes[2] & 1));
        break;
    }
  }
  return 0;
}
