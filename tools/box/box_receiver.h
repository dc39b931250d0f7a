// BoxReceiver: the stand-in TV box's media receiver on real sockets. It binds the RTP port
// (11111) and the RTCP port (11112) of its listen address, runs a StreamReceiver on a thread of
// its own, and sends the feedback from its RTCP socket to the PC's RTCP port (11120) at the
// PC's address (configured, or learned from the first RTP datagram). Datagrams from any other
// address than the PC's are dropped.
//
// Ownership: the owner creates, starts, stops and deletes it; Stop (or the destructor) joins the
// thread before the receiver and sockets go. The observer must outlive the BoxReceiver.
// Threads: Start/Stop on the owner's thread; stats() and last_picture() from any thread; the
// observer runs on the receive thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tools/box/stream_receiver.h"
#include "tools/box/udp_socket.h"

struct BoxConfig {
  std::string listen_address = "0.0.0.0";
  uint16_t rtp_port = 11111;  // RTCP on rtp_port + 1; 0: two free ports (tests)
  std::string pc_address;     // empty: the source of the first RTP datagram
  uint16_t pc_rtcp_port = 11120;
  int receive_buffer_bytes = 8 << 20;
  StreamReceiverConfig stream;
};

class BoxReceiver {
 public:
  BoxReceiver(const BoxConfig& config, BoxObserver* observer);
  ~BoxReceiver();
  BoxReceiver(const BoxReceiver&) = delete;
  BoxReceiver& operator=(const BoxReceiver&) = delete;

  // Binds both sockets and starts the thread. Answers 0, or -1 (logged) when a bind fails.
  int Start();
  void Stop();

  BoxStats stats() const { return stream_.stats(); }
  bool last_picture(DecodedPicture* out) const { return stream_.last_picture(out); }
  // The ports bound (with rtp_port 0 both are free ports the system chose).
  uint16_t rtp_port() const { return rtp_socket_.local_port(); }
  uint16_t rtcp_port() const { return rtcp_socket_.local_port(); }
  int receive_buffer() const { return rtp_socket_.receive_buffer(); }

 private:
  void Run();
  void SendRtcp(const uint8_t* data, size_t length);
  // Whether a datagram from `from` belongs to the PC (learning its address on the first RTP).
  bool AcceptFrom(const sockaddr_in& from, bool is_rtp);

  const BoxConfig config_;
  UdpSocket rtp_socket_;
  UdpSocket rtcp_socket_;
  StreamReceiver stream_;
  bool have_pc_ = false;
  sockaddr_in pc_rtcp_{};  // where feedback goes
  in_addr pc_address_{};
  std::atomic<bool> running_{false};
  std::thread thread_;
};
