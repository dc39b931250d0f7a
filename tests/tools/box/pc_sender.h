// PcSender: the PC's side of the loopback tests. One engine channel (SSRC 0x5A5A5A5A, OPENH264
// 125, RED 96, ULPFEC 97, frame-property element id 4) fed by the synthetic H.264 source, one
// UDP transport per box, and the RTCP receive socket whose datagrams go to the channel. A PLI
// from a box reaches the source as a key-frame request.
//
// Threads: set-up, SendPictures and Stop on the test's thread; the engine's threads run the
// rest. Stop (or the destructor) stops the channel and the transports before they go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/transport/udp_transport.h"
#include "engine/video_engine/vie_channel.h"
#include "tests/tools/box/h264_test_source.h"

struct SentPicture {
  int index = 0;
  uint32_t timestamp = 0;
  bool key = false;
  size_t bytes = 0;
};

class PcSender : public engine::UdpTransportData {
 public:
  static constexpr uint32_t kSsrc = 0x5A5A5A5A;
  static constexpr uint8_t kMediaType = 125;

  PcSender(int width, int height, int fps, int bitrate_bps);
  ~PcSender() override;

  // Adds a box (or a relay in front of one) before Start; RTCP is taken from its address.
  // 0 or -1.
  int AddBox(const std::string& ip, uint16_t rtp_port, uint16_t rtcp_port);
  // Starts receiving RTCP and sending. 0 or -1.
  int Start();
  // The PC's RTCP receive port on 127.0.0.1 (a free port, bound by the constructor; 0 when
  // binding failed).
  uint16_t rtcp_port() const { return rtcp_port_; }
  void Stop();

  // Encodes and sends the next `count` pictures at the frame rate. Answers how many were sent.
  int SendPictures(int count);
  // Sends one given access unit (any bytes) with the given size in the video header.
  int SendAccessUnit(const std::vector<uint8_t>& unit, bool key, int width, int height);

  const std::vector<SentPicture>& sent() const { return sent_; }
  int key_requests() const { return key_requests_.load(); }
  // The highest fraction lost (1/256) the channel handed its encoder side, what the sender's
  // ladder goes by.
  int highest_loss() const { return highest_loss_.load(); }
  // How many of the channel's rate changes carried any loss.
  int lossy_changes() const { return lossy_changes_.load(); }
  engine::ViEChannel* channel() { return channel_.get(); }
  H264TestSource* source() { return &source_; }

  // UdpTransportData (the receiving transport's socket thread).
  void IncomingRTPPacket(const int8_t*, size_t, const char*, uint16_t) override {}
  void IncomingRTCPPacket(const int8_t* packet, size_t length, const char*, uint16_t) override;

 private:
  int fps_;
  H264TestSource source_;
  std::atomic<int> key_requests_{0};
  std::atomic<int> highest_loss_{0};
  std::atomic<int> lossy_changes_{0};
  std::unique_ptr<engine::ViEChannel> channel_;
  engine::UdpTransport* receiver_ = nullptr;       // owned; receives the boxes' RTCP
  std::vector<engine::UdpTransport*> transports_;  // owned; one per box
  uint16_t rtcp_port_ = 0;
  bool started_ = false;
  int next_index_ = 0;
  uint32_t next_timestamp_ = 90000;
  std::vector<SentPicture> sent_;
};
