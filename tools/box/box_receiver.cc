/*
 * Runs the box's UDP receive loop. Start binds the RTP socket and, one port above it, the RTCP
 * socket, then starts Run on a thread. Run waits on both sockets, drains each in bounded turns,
 * filters senders through AcceptFrom, feeds the StreamReceiver and then lets it run its timers.
 * Feedback produced by the StreamReceiver comes back through the constructor's callback to
 * SendRtcp. The PC's address is set in the constructor or learned from the first RTP datagram.
 */
#include "tools/box/box_receiver.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/video_engine/clock.h"
#include "mmpcommon/sdk_log.h"

namespace {

constexpr size_t kMaxDatagram = 65536;
constexpr int kPollMs = 2;

}  // namespace

BoxReceiver::BoxReceiver(const BoxConfig& config, BoxObserver* observer)
    : config_(config), stream_(config.stream, observer, [this](const uint8_t* data, size_t length) {
        SendRtcp(data, length);
      }) {
  // An address MakeAddress cannot parse leaves have_pc_ false, and the PC is then learned as
  // though none was configured.
  if (!config_.pc_address.empty() &&
      MakeAddress(config_.pc_address, config_.pc_rtcp_port, &pc_rtcp_)) {
    have_pc_ = true;
    pc_address_ = pc_rtcp_.sin_addr;
  }
}

BoxReceiver::~BoxReceiver() {
  Stop();
}

int BoxReceiver::Start() {
  // A second Start while running does nothing and reports success.
  if (running_) return 0;
  if (rtp_socket_.Bind(config_.listen_address, config_.rtp_port, config_.receive_buffer_bytes) !=
          0 ||
      rtcp_socket_.Bind(config_.listen_address,
                        config_.rtp_port == 0 ? 0 : static_cast<uint16_t>(config_.rtp_port + 1),
                        config_.receive_buffer_bytes) != 0) {
    SDK_LOG_ERR("box cannot bind %s:%d (%s)", config_.listen_address.c_str(), config_.rtp_port,
                strerror(errno));
    // Both sockets are closed on failure, so a later Start begins from unbound sockets.
    rtp_socket_.Close();
    rtcp_socket_.Close();
    return -1;
  }
  // A short buffer loses the bursts of big pictures: say what the system granted.
  SDK_LOG_INFO("box listens on %s:%u, receive buffer %d bytes (asked for %d)",
               config_.listen_address.c_str(), static_cast<unsigned>(rtp_port()),
               rtp_socket_.receive_buffer(), config_.receive_buffer_bytes);
  // Set before the thread starts so that Run's loop does not exit at once.
  running_ = true;
  thread_ = std::thread(&BoxReceiver::Run, this);
  return 0;
}

void BoxReceiver::Stop() {
  // Run sees the cleared flag after its current pass (a wait of at most kPollMs plus one drain),
  // and the join waits for that pass to end.
  running_ = false;
  if (thread_.joinable()) thread_.join();
  rtp_socket_.Close();
  rtcp_socket_.Close();
}

bool BoxReceiver::AcceptFrom(const sockaddr_in& from, bool is_rtp) {
  if (!have_pc_) {
    // Only RTP teaches the PC's address; RTCP arriving before that is dropped.
    if (!is_rtp) return false;
    have_pc_ = true;
    pc_address_ = from.sin_addr;
    pc_rtcp_ = from;
    // Feedback goes to the configured RTCP port at the learned address, not to the datagram's
    // source port.
    pc_rtcp_.sin_port = htons(config_.pc_rtcp_port);
    return true;
  }
  // Only the address is compared, so any source port on the PC's host is accepted.
  return from.sin_addr.s_addr == pc_address_.s_addr;
}

void BoxReceiver::SendRtcp(const uint8_t* data, size_t length) {
  if (!have_pc_) return;
  rtcp_socket_.SendTo(data, length, pc_rtcp_);
}

void BoxReceiver::Run() {
  engine::Clock* clock = engine::Clock::GetRealTimeClock();
  std::vector<uint8_t> buffer(kMaxDatagram);
  while (running_) {
    // The result is used as a bit mask: 1 for the RTP socket, 2 for the RTCP socket.
    int ready = UdpSocket::WaitReadable(&rtp_socket_, &rtcp_socket_, kPollMs);
    sockaddr_in from;
    // Drain both sockets so a burst is taken in before the timers run.
    for (int turn = 0; turn < 256 && (ready & 1); ++turn) {
      int n = rtp_socket_.Receive(buffer.data(), buffer.size(), &from);
      if (n <= 0) break;
      if (AcceptFrom(from, true)) {
        stream_.OnRtp(buffer.data(), static_cast<size_t>(n), clock->TimeInMilliseconds());
      }
    }
    for (int turn = 0; turn < 64 && (ready & 2); ++turn) {
      int n = rtcp_socket_.Receive(buffer.data(), buffer.size(), &from);
      if (n <= 0) break;
      if (AcceptFrom(from, false)) {
        stream_.OnRtcp(buffer.data(), static_cast<size_t>(n), clock->TimeInMilliseconds());
      }
    }
    // Runs on every pass, even after a wait in which nothing was read, so the timers keep firing
    // while the stream is silent.
    stream_.Process(clock->TimeInMilliseconds());
  }
}
