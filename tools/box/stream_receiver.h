// StreamReceiver: the box's media receiver without sockets. RTP and RTCP datagrams go in with
// their arrival time; RED is unwrapped, lost media packets are rebuilt from ULPFEC, the reorder
// buffer rebuilds each access unit, OpenH264 decodes it, and the feedback for the PC (receiver
// reports, NACK, PLI, REMB) leaves through the `send_rtcp` callback.
//
// Feedback rules:
//  - NACK: a missing number is asked for once it has been missing for the reorder tolerance
//    (`nack_reorder_ms`, growing with the reordering seen up to `nack_max_reorder_ms`), again
//    after about one round trip (measured from NACK to retransmission, at least
//    `nack_min_interval_ms`), and given up after `nack_max_tries` requests once
//    `nack_give_up_ms` have passed.
//  - Loss in the receiver reports: expected minus received over the periodic report's interval,
//    counting neither retransmissions nor packets rebuilt from FEC (see ReceiveStatistics).
//  - PLI: when a picture is given up incomplete, when the decoder fails, or when the first
//    picture seen is not a key frame; pictures are then skipped until a key frame arrives, and
//    the PLI is repeated every `pli_interval_ms` while it does not come.
//  - Receiver report, SDES and REMB every `rtcp_interval_ms`; NACK and PLI go out at once in a
//    compound packet led by a receiver report.
//
// Threads: OnRtp, OnRtcp and Process run on one thread (the receive thread); the observer is
// called on that thread with no lock held. stats() and last_picture() may be called from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "engine/rtp_rtcp/rtp_packet.h"
#include "tools/box/box_stats.h"
#include "tools/box/decoded_picture.h"
#include "tools/box/frame_assembler.h"
#include "tools/box/h264_decoder.h"
#include "tools/box/nack_list.h"
#include "tools/box/receive_statistics.h"
#include "tools/box/ulpfec_receiver.h"

struct StreamReceiverConfig {
  uint32_t ssrc = 0x0B0C0001;  // the box's own SSRC in its RTCP
  uint8_t media_payload_type = 125;
  uint8_t red_payload_type = 96;
  uint8_t fec_payload_type = 97;
  int frame_property_id = 4;
  int nack_max_tries = 6;
  // Floor of the NACK re-send interval: on loopback the measured round trip is a few ms, less
  // than the sender's own pause between two resends of one packet.
  int nack_min_interval_ms = 20;
  int nack_give_up_ms = 200;  // and not before this long after the first request
  // A gap is asked for only after this long: a path that reorders delivers the packet a few ms
  // late, and a late packet asked for reads as lost (its arrival cannot be told from the
  // retransmission). The tolerance grows with the reordering seen, up to the maximum.
  int nack_reorder_ms = 5;
  int nack_max_reorder_ms = 40;
  int rtcp_interval_ms = 1000;
  int pli_interval_ms = 300;
  int max_wait_ms = 1000;     // longest a blocked picture holds up the ones behind it
  uint32_t remb_cap_bps = 0;  // 0: no cap of our own
  bool decode = true;
};

// Called on the receive thread.
class BoxObserver {
 public:
  virtual ~BoxObserver() = default;
  // Every RTP datagram of the stream, as it arrived (RED still on).
  virtual void OnRtpPacket(const engine::RtpHeader& /*header*/, const uint8_t* /*data*/,
                           size_t /*length*/) {}
  // Every picture the reorder buffer completed, in order, before the key-frame check.
  virtual void OnFrameAssembled(const AssembledFrame& /*frame*/) {}
  // Every access unit handed to the decoder, in decoding order.
  virtual void OnFrame(const AssembledFrame& /*frame*/) {}
  virtual void OnPicture(const DecodedPicture& /*picture*/) {}
};

class StreamReceiver {
 public:
  using SendRtcp = std::function<void(const uint8_t* data, size_t length)>;

  // `observer` may be null and must outlive the receiver.
  StreamReceiver(const StreamReceiverConfig& config, BoxObserver* observer, SendRtcp send_rtcp);
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;

  void OnRtp(const uint8_t* data, size_t length, int64_t now_ms);
  void OnRtcp(const uint8_t* data, size_t length, int64_t now_ms);
  // Timers: NACK re-sends, PLI repeats, periodic reports. Call at least every few ms.
  void Process(int64_t now_ms);

  BoxStats stats() const;
  // Copies the last decoded picture; false when none was decoded yet.
  bool last_picture(DecodedPicture* out) const;

 private:
  // A RED packet: its media or FEC block. False when nothing came of it.
  bool OnRed(const engine::RtpHeader& header, const uint8_t* data, size_t length, int64_t now_ms);
  // A media packet that came without RED; its padding is taken off.
  void OnPlainMedia(const engine::RtpHeader& header, const uint8_t* data, int64_t now_ms);
  // `packet` is a plain media packet (no RED, no padding).
  void OnMedia(const uint8_t* packet, size_t length, bool from_fec, int64_t now_ms);
  void OnFecPacket(const engine::RtpHeader& header, int64_t unwrapped, const uint8_t* fec,
                   size_t length, int64_t now_ms);
  void RecoverFromFec(int64_t now_ms);
  void NoteRebuiltUnasked(int64_t seq);
  void DeliverFrames(int64_t now_ms);
  void HandleFrame(const AssembledFrame& frame);
  void RequestKeyFrame();
  void SendNacks(int64_t now_ms);
  void SendFeedback(int64_t now_ms, const uint16_t* nacks, size_t nack_count, bool pli, bool remb);
  void Count(int64_t BoxStats::*counter);
  void LogDropped(const char* what, const char* reason, size_t length, int64_t now_ms);

  const StreamReceiverConfig config_;
  BoxObserver* observer_;
  SendRtcp send_rtcp_;

  bool have_stream_ = false;
  uint32_t stream_ssrc_ = 0;
  SeqUnwrapper unwrapper_;
  FrameAssembler assembler_;
  NackList nack_;
  UlpfecReceiver fec_;
  ReceiveStatistics receive_stats_;
  // Numbers FEC rebuilt before they were asked for (within the FEC window): the packet itself
  // may still come, reordered, and then it counts as received.
  std::set<int64_t> rebuilt_unasked_;
  // Only with `decode`: OpenH264 sets up several megabytes of tables when it is created.
  std::unique_ptr<H264Decoder> decoder_;
  DecodedPicture picture_;  // decoding target, reused

  int rtt_ms_ = 50;  // NACK to retransmission, smoothed
  bool waiting_for_key_ = true;
  bool pli_pending_ = false;
  int64_t last_pli_ms_ = -1;
  int64_t first_packet_ms_ = 0;
  int64_t last_report_ms_ = -1;
  int64_t blocked_next_ = -1;  // head position that was found blocked, and since when
  int64_t blocked_since_ms_ = 0;
  int64_t last_drop_log_ms_ = -1000000;
  int64_t drops_since_log_ = 0;

  mutable std::mutex mutex_;  // guards stats_ and last_picture_
  BoxStats stats_;
  DecodedPicture last_picture_;
  bool has_picture_ = false;
};
