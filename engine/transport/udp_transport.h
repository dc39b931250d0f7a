// UdpTransport: the UDP sockets of one box.
//
// Send side: an RTP socket and an RTCP socket (each bound to an ephemeral port, 1 MiB send
// buffer, optional DSCP) sending to the box's RTP port and RTCP port (RTP port + 1 unless given).
// Receive side (only on the transport that the proxy chooses): an RTP socket on `port` and an
// RTCP socket on `port` + 1 (or the given RTCP port), served by the transport's socket thread,
// which hands every datagram to the UdpTransportData callback.
//
// RTCP is accepted only from allowed sources: the box this transport sends to and any address
// added with AddAllowedSource (the proxy adds its other boxes). Datagrams from anyone else are
// dropped and counted (DroppedForeignPackets).
//
// Ownership: Create answers a transport owned by the caller, given back with Destroy. The
// callback is not owned and must outlive StopReceiving.
// Threads: set-up and StopReceiving on the owner's thread; SendPacket / SendRTCPPacket on the
// channel's threads; the callback on the transport's socket thread (never after StopReceiving
// has returned).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/video_engine/transport.h"

namespace engine {

class UdpTransportData {
 public:
  virtual ~UdpTransportData() = default;
  virtual void IncomingRTPPacket(const int8_t* packet, size_t length, const char* from_ip,
                                 uint16_t from_port) = 0;
  virtual void IncomingRTCPPacket(const int8_t* packet, size_t length, const char* from_ip,
                                  uint16_t from_port) = 0;
};

class UdpTransport : public Transport {
 public:
  static constexpr int kSendBufferBytes = 1048576;

  // `id` is the channel id used in log lines; `num_socket_threads` must be 1.
  static UdpTransport* Create(int id, uint8_t num_socket_threads);
  static void Destroy(UdpTransport* transport);

  // Opens the two send sockets towards `ip`. rtcp_port 0 means rtp_port + 1. 0 or -1.
  int32_t InitializeSendSockets(const char* ip, uint16_t rtp_port, uint16_t rtcp_port = 0);
  // Binds the RTP receive socket on `port` and RTCP on `port` + 1 (or rtcp_port) of `ip`
  // (null or empty: any local address). multicast is not supported (-1 when true). 0 or -1.
  int32_t InitializeReceiveSockets(UdpTransportData* callback, uint16_t port,
                                   const char* ip = nullptr, const char* multicast_ip = nullptr,
                                   uint16_t rtcp_port = 0);
  // Starts the socket thread; `number_of_buffers` is accepted for compatibility. 0 or -1.
  int32_t StartReceiving(uint32_t number_of_buffers);
  // Stops and joins the socket thread. 0.
  int32_t StopReceiving();
  bool Receiving() const { return receiving_.load(); }
  // DSCP on both send sockets (0..63). use_set_sockopt is ignored. 0 or -1.
  int32_t SetToS(int dscp, bool use_set_sockopt = false);

  // Accepts RTCP from `ip` as well. 0, or -1 for an address that does not parse.
  int32_t AddAllowedSource(const char* ip);
  uint64_t DroppedForeignPackets() const { return dropped_foreign_.load(); }

  // Ports actually bound (tests use ephemeral ports).
  uint16_t LocalRtpReceivePort() const { return rtp_receive_port_; }
  uint16_t LocalRtcpReceivePort() const { return rtcp_receive_port_; }

  // Transport
  int SendPacket(int channel, const void* data, size_t length) override;
  int SendRTCPPacket(int channel, const void* data, size_t length) override;

  ~UdpTransport() override;

 private:
  explicit UdpTransport(int id);
  void ReceiveLoop();
  bool IsAllowed(uint32_t address_be);
  void CloseReceiveSockets();

  const int id_;
  int rtp_send_fd_ = -1;
  int rtcp_send_fd_ = -1;
  int rtp_receive_fd_ = -1;
  int rtcp_receive_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint32_t destination_ = 0;  // network order
  uint16_t rtp_destination_port_ = 0;
  uint16_t rtcp_destination_port_ = 0;
  uint16_t rtp_receive_port_ = 0;
  uint16_t rtcp_receive_port_ = 0;
  UdpTransportData* callback_ = nullptr;
  std::mutex allowed_lock_;
  std::vector<uint32_t> allowed_;  // network order
  std::atomic<bool> receiving_{false};
  std::atomic<uint64_t> dropped_foreign_{0};
  std::thread thread_;
};

}  // namespace engine
