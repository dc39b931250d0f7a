// DesktopCaptureProxy: the media sender of a desktop projection. Between startDesktopCapture and
// stopDesktopCapture it owns one video engine with one send channel that captures the primary
// monitor, encodes it with OpenH264 and sends the RTP stream to every box (port `port`, RTCP on
// port + 1), takes the boxes' RTCP on the PC's port + 9, and - when the boxes are new enough -
// sends the cursor on its own UDP channel (port 37519) instead of drawing it into the video.
//
// Who owns what: the session owns the proxy. Per stream the proxy creates and deletes the engine,
// the video and cursor UdpTransports, the screen source, the cursor monitor and the cursor
// thread; nothing is reused between streams. The cursor buffers and header live as long as the
// proxy.
//
// Threads:
//   startDesktopCapture: the session's network thread; stopDesktopCapture: the interface thread.
//     The proxy's recursive lock serialises them.
//   on_rtcp_packet / IncomingRTCPPacket: the receiving transport's socket thread (never after
//     the stop's first step).
//   OnMouseCursor / OnMouseCursorPosition: the cursor thread (joined before the monitor and the
//     cursor transports are deleted) when the X cursor monitor watches the cursor; when the
//     screen's source brings the cursor with its pictures (the ScreenCast portal), there is no
//     cursor thread and they, and OnScreenSize, run on the screen capture thread (joined before
//     the cursor transports are deleted).
//   stats(): any thread; it waits while a start or stop runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transport/udp_transport.h"
#include "engine/video_engine/vie_channel.h"
#include "platform/mouse_cursor_monitor.h"
#include "platform/screen_source_choice.h"
#include "virtual_camera/cursor_channel.h"
#include "virtual_camera/cursor_sink.h"

namespace engine {
class Clock;
class ThreadWrapper;
class VideoEngine;
class ViEBase;
class ViECapture;
class ViECodec;
class ViENetwork;
class ViERTP_RTCP;
}  // namespace engine

class DesktopFrameSource;

class DesktopCaptureProxy : public engine::UdpTransportData, public CursorSink {
 public:
  static constexpr int kMaxBoxes = 2;
  static constexpr uint16_t kCursorPort = 37519;
  static constexpr int kCursorPollMs = 20;

  // What a running stream has done so far, for the command-line tool and tests.
  struct Stats {
    bool streaming = false;
    uint64_t pictures_captured = 0;
    uint64_t pictures_skipped = 0;  // dropped by the decimator before their grab
    uint64_t passes_unchanged = 0;  // passes that found the screen unchanged
    uint64_t pictures_repeated = 0; // unchanged pictures handed over again, without a grab
    uint64_t pixels_converted = 0;
    uint64_t pictures_sent = 0;     // encoded pictures that went out
    uint32_t video_bps = 0;
    uint32_t nack_bps = 0;
    uint32_t fec_bps = 0;
    uint32_t packets_sent = 0;  // first transmissions, media and FEC
    uint32_t media_bytes_sent = 0;
    uint32_t retransmissions = 0;
    int64_t rtt_ms = 0;
    uint64_t rtcp_packets = 0;
    int encoder_frame_rate = 0;  // the rate the encoder is set to now
    uint32_t encoder_bitrate_bps = 0;
    std::vector<engine::BoxReport> boxes;  // each box's last receiver report
  };

  DesktopCaptureProxy();
  ~DesktopCaptureProxy() override;  // stops a running stream
  DesktopCaptureProxy(const DesktopCaptureProxy&) = delete;
  DesktopCaptureProxy& operator=(const DesktopCaptureProxy&) = delete;

  // Starts the stream to `count` (1 or 2) boxes at `ips` (dotted IPv4). `version` is the box's
  // application version: above "1.0.8.20150311" in byte order, the cursor has its own channel.
  // 0 when the stream runs (also when it already ran), -1 on failure (nothing is left behind).
  int startDesktopCapture(const std::string ips[], const int count, int port, int video_mode,
                          const char* version);
  // Stops a running stream. Always 0.
  int stopDesktopCapture();

  // An RTCP datagram from a box: logged and handed to the channel.
  void on_rtcp_packet(const int8_t* data, size_t length, const char* from_ip, uint16_t from_port);

  bool is_start_capture() const { return is_start_capture_.load(); }
  // True when the desktop stopped the screen sharing under the running stream, which then sends
  // no more pictures: its owner ends the projection (any thread).
  bool sharing_ended();
  bool cursor_channel() const { return cursor_channel_; }
  Stats stats();

  // UdpTransportData
  void IncomingRTPPacket(const int8_t* packet, size_t length, const char* from_ip,
                         uint16_t from_port) override;
  void IncomingRTCPPacket(const int8_t* packet, size_t length, const char* from_ip,
                          uint16_t from_port) override;

  // MouseCursorMonitor::Callback (the cursor thread)
  void OnMouseCursor(std::unique_ptr<MouseCursor> cursor) override;
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                             const DesktopVector& position) override;
  // CursorSink (the screen capture thread)
  void OnScreenSize(int32_t width, int32_t height) override;

 private:
  int startVideoCapture(const std::string ips[], int port, int video_mode);
  int startCursorChannel(const std::string ips[]);
  int setSendCodec(int video_mode);
  int startNetwork(const std::string ips[], int port);
  int stopVideoCapture();
  void stopCursorChannel();
  void releaseInterfaces();
  static bool CursorThreadRun(void* obj);

  std::recursive_mutex lock_;
  engine::VideoEngine* engine_ = nullptr;
  engine::ViEBase* base_ = nullptr;
  engine::ViERTP_RTCP* rtp_rtcp_ = nullptr;
  engine::ViECapture* capture_ = nullptr;
  engine::ViECodec* codec_ = nullptr;
  engine::ViENetwork* network_ = nullptr;
  engine::UdpTransport* video_transports_[kMaxBoxes] = {nullptr, nullptr};
  std::atomic<int> channel_{-1};
  std::atomic<bool> is_start_capture_{false};
  int box_count_ = 0;
  ScreenSourceChoice source_;  // the running stream's
  std::unique_ptr<DesktopFrameSource> frame_source_;
  engine::UdpTransport* cursor_transports_[kMaxBoxes] = {nullptr, nullptr};
  std::unique_ptr<MouseCursorMonitor> cursor_monitor_;
  CursorChannel cursor_;
  bool cursor_channel_ = false;
  std::unique_ptr<engine::ThreadWrapper> cursor_thread_;
  // What the current (or failed) start has switched on, so a failed start undoes exactly that.
  bool receiving_ = false;
  bool sending_ = false;
  bool capture_connected_ = false;
  std::atomic<uint64_t> rtcp_packets_{0};
};
