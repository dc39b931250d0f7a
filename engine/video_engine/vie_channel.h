// ViEChannel: one send channel of the engine (RTP/RTCP module, pacer, bandwidth estimate,
// fan-out to the registered transports).
//
// Who owns what
//   - VideoEngineImpl owns every ViEChannel (CreateChannel / DeleteChannel).
//   - A channel owns its RTP sender, packetiser, send history, FEC generator, pacer, RTCP
//     sender and receiver, bandwidth estimate, its ViESender and its process thread, and - once
//     SetEncoder has handed it over - the encoder side (ChannelEncoder, implemented by the coding
//     side's ViEEncoder). The destructor stops the process thread first, then deletes the
//     encoder, then the rest.
//   - Registered transports are not owned; they must outlive the channel's sending (the proxy
//     deletes its UdpTransports after DeleteChannel).
//
// Seam with the coding side (ViECodec, ViECapture, ViEEncoder)
//   - ViECodec::SetSendCodec calls SetSendCodec here (payload name/type, start/min/max bitrate
//     for the estimate and pacer) and initialises its encoder.
//   - The encoder thread ("ViECaptureThread") hands every encoded access unit to
//     SendEncodedFrame.
//   - After each rate decision the encoder side calls SetPacerTargetBitrate (kbit/s) and
//     SetTargetSendBitrate (bit/s), and reads GetSendRates for its protection overhead.
//   - The channel calls ChannelEncoder::OnNetworkChanged and OnReceivedIntraFrameRequest
//     (see channel_encoder.h for the threads).
//
// Threads
//   set-up calls (SetSSRC ... StartSend, StopSend, SetEncoder): the proxy's thread, before
//       StartSend or after StopSend; RegisterSendTransport is refused while sending.
//   SendEncodedFrame: the encoder thread.
//   ReceivedRTCPPacket: the socket thread of the receiving transport.
//   SetPacerTargetBitrate, SetTargetSendBitrate, GetSendRates, GetSendStatistics: any thread.
//   Process: the channel's own process thread ("ViEProcessThread", started by StartSend and
//       joined by StopSend); tests may switch the thread off and call it on a simulated clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/rtp_rtcp/loss_accumulator.h"
#include "engine/rtp_rtcp/rtp_video_types.h"
#include "engine/video_engine/channel_encoder.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/transport.h"
#include "engine/video_engine/video_codec.h"

namespace engine {

class PacedSender;
class RtcpSender;
class RtpSender;
class RTPSenderVideo;
class SendSideBandwidthEstimation;
class ThreadWrapper;
class ViESender;
struct RtcpFeedback;
struct ReportBlock;

enum ViEKeyFrameRequestMethod {
  kViEKeyFrameRequestNone = 0,
  kViEKeyFrameRequestPliRtcp = 1,
  kViEKeyFrameRequestFirRtp = 2,
  kViEKeyFrameRequestFirRtcp = 3,
};

// Sent-rate figures over the last second, for the coding side's protection overhead.
struct SendRates {
  uint32_t video_bps = 0;  // media packets sent (first transmissions, FEC excluded)
  uint32_t nack_bps = 0;   // retransmissions answering NACK
  uint32_t fec_bps = 0;    // FEC packets
};

// What one box's receiver report last said about this channel's stream.
struct BoxReport {
  uint32_t box_ssrc = 0;        // SSRC of the box's receiver report
  uint8_t fraction_lost = 0;    // 1/256 units, over the interval before the report
  int32_t cumulative_lost = 0;  // packets lost since the stream began
  int64_t rtt_ms = -1;          // -1 while the box has not echoed a sender report
  int64_t received_ms = 0;      // engine clock
};

struct SendStatistics {
  uint64_t frames_sent = 0;      // encoded pictures handed to the packetiser and accepted
  std::vector<BoxReport> boxes;  // one per reporting box, in the order they first reported
  uint64_t key_frame_requests_dropped = 0;  // PLI/FIR within a round trip of the last served
  uint64_t retransmissions_refused = 0;     // NACKed packets over the retransmission cap
  uint64_t packets_not_found = 0;           // queued packets gone from the send history
};

class ViEChannel {
 public:
  // Boxes whose last report is kept; a further SSRC replaces the one heard from longest ago.
  static constexpr size_t kMaxBoxReports = 8;

  // The SSRC the channel starts with (SetSSRC replaces it before sending).
  static constexpr uint32_t kDefaultSsrc = 0x5A5A5A5A;
  // A round trip from a box's report is taken up to this (a late echo of a real sender report
  // would otherwise stretch NACK resends and the estimator's decrease interval).
  static constexpr int64_t kMaxRoundTripMs = 3000;
  // Key-frame requests are served at most once per round trip, and never closer than this.
  static constexpr int64_t kMinKeyFrameRequestIntervalMs = 100;

  ViEChannel(int channel_id, Clock* clock);
  ~ViEChannel();
  ViEChannel(const ViEChannel&) = delete;
  ViEChannel& operator=(const ViEChannel&) = delete;

  int channel_id() const { return channel_id_; }

  // ---- set-up (proxy thread) ----
  int32_t SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const;
  // NACK with ULPFEC in RED (enable) or plain packets (disable). With enable the two payload
  // types must differ and be below 128. NACK is always answered from the send history.
  int32_t SetHybridNACKFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type);
  int32_t SetRembStatus(bool sender, bool receiver);
  int32_t SetKeyFrameRequestMethod(ViEKeyFrameRequestMethod method);
  // With enable: (re-)registers the frame-property extension with `id` (1..14); without: removes.
  int32_t SetSendVideoFramePropertyStatus(bool enable, uint8_t id);
  // -1 ("%s: Sending") while sending; otherwise 0 (a fifth transport is not added).
  int32_t RegisterSendTransport(Transport* transport);
  // Registers the payload (name decides the packetiser) and the bitrate limits.
  int32_t SetSendCodec(const VideoCodec& codec);
  // Takes ownership of the encoder side (replacing and deleting any earlier one).
  void SetEncoder(std::unique_ptr<ChannelEncoder> encoder);
  ChannelEncoder* encoder() const { return encoder_.get(); }

  // StartSend asks the encoder side for a key frame (pictures before it were refused) and starts
  // the process thread; -1 when already sending. StopSend joins the thread; -1 when not sending.
  int32_t StartSend();
  int32_t StopSend();
  bool Sending() const { return sending_.load(); }
  int32_t StartReceive();
  int32_t StopReceive();
  bool Receiving() const { return receiving_.load(); }

  // ---- encoder thread ----
  // One encoded picture: an Annex-B access unit for the H.264 payload. Answers 0 when sent, -1
  // when refused (empty, no start code, unknown payload kind, not sending). `capture_time_ms`
  // is on the engine's clock (the sender report extrapolates the RTP timestamp from it).
  int32_t SendEncodedFrame(FrameType frame_type, uint8_t payload_type, uint32_t rtp_timestamp,
                           int64_t capture_time_ms, const uint8_t* data, size_t length,
                           const RTPVideoHeader& header);

  // ---- socket thread ----
  // A compound RTCP packet from a box. Answers 0, or -1 when it was malformed (dropped whole).
  // Only what names this channel's SSRC counts: report blocks about it, NACKs and PLIs for it
  // as media source, FIRs with an entry for it, REMBs that list it (a REMB sets the cap, 0
  // included). A key-frame request is served at most once per round trip (at least
  // kMinKeyFrameRequestIntervalMs apart); NACKed packets are resent within the retransmission
  // cap of the RTP sender.
  int32_t ReceivedRTCPPacket(const void* data, size_t length);

  // ---- encoder side, any thread ----
  void SetPacerTargetBitrate(uint32_t kbps);
  void SetTargetSendBitrate(uint32_t bps);
  SendRates GetSendRates() const;
  // Last round-trip time from the boxes' receiver reports (ms, 0 while unknown): only blocks
  // that echo one of our recent sender reports count, bounded by kMaxRoundTripMs.
  int64_t RoundTripTimeMs() const;
  // Pictures sent and each box's last report block for this stream.
  SendStatistics GetSendStatistics();

  // ---- process thread (or a test) ----
  // Paces out queued packets and sends the RTCP sender report when due.
  void Process();
  // Tests that drive Process themselves on a simulated clock switch the process thread off
  // before StartSend.
  void set_process_thread_enabled(bool enabled) { process_thread_enabled_ = enabled; }

  // RTCP packets dropped as malformed.
  uint64_t MalformedRtcpPackets();
  // For tests: the RTP module and pacer underneath.
  PacedSender* pacer() const { return pacer_.get(); }
  RtpSender* rtp_sender() const { return rtp_sender_.get(); }

 private:
  static bool ProcessThreadRun(void* obj);
  void HandleRtcpFeedback(const RtcpFeedback& feedback);
  // Whether a key-frame request arriving now is served (one per round trip); feedback_lock_ held.
  bool TakeKeyFrameRequest(int64_t now_ms);
  // Keeps `block` as the box's last report; feedback_lock_ held.
  void RecordBoxReport(uint32_t box_ssrc, const ReportBlock& block, int64_t rtt_ms, int64_t now_ms);
  void LogMalformedRtcp(int result, size_t length);

  const int channel_id_;
  Clock* const clock_;
  std::atomic<bool> sending_{false};
  std::atomic<bool> receiving_{false};
  std::atomic<bool> remb_enabled_{false};
  bool process_thread_enabled_ = true;
  std::atomic<int> key_frame_method_{kViEKeyFrameRequestPliRtcp};
  std::atomic<int> video_kind_{kRtpVideoNone};
  std::atomic<int64_t> rtt_ms_{0};

  std::unique_ptr<ViESender> vie_sender_;
  std::unique_ptr<RtpSender> rtp_sender_;
  std::unique_ptr<PacedSender> pacer_;
  std::unique_ptr<RTPSenderVideo> rtp_video_;
  std::unique_ptr<RtcpSender> rtcp_sender_;

  // Guards the estimate and the malformed-packet log throttle (socket thread vs set-up).
  std::mutex feedback_lock_;
  std::unique_ptr<SendSideBandwidthEstimation> bwe_;
  LossAccumulator loss_accumulator_;  // feedback_lock_ held
  uint64_t malformed_rtcp_ = 0;
  int64_t last_malformed_log_ms_ = -1;
  std::vector<BoxReport> box_reports_;
  int64_t last_key_frame_request_ms_ = -1;  // the last one served
  uint64_t key_frame_requests_dropped_ = 0;
  std::atomic<uint64_t> frames_sent_{0};

  // Set before sending starts; called without any channel lock held.
  std::unique_ptr<ChannelEncoder> encoder_;
  std::unique_ptr<ThreadWrapper> process_thread_;
};

}  // namespace engine
