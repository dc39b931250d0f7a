#include "engine/video_engine/vie_channel.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/rtp_rtcp/bandwidth_estimation.h"
#include "engine/rtp_rtcp/fec_rate.h"
#include "engine/rtp_rtcp/paced_sender.h"
#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtcp_sender.h"
#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/rtp_rtcp/rtp_sender_video.h"
#include "engine/video_engine/thread_wrapper.h"
#include "engine/video_engine/trace.h"
#include "engine/video_engine/vie_sender.h"

namespace engine {

namespace {
constexpr int kProcessIntervalMs = 5;  // the pacer's kIdleCreditMs matches it
// An idle process thread still looks up this often (a clock that is not real time, as in tests).
constexpr int64_t kMaxIdleWaitMs = 100;
constexpr uint32_t kInitialPacerKbps = 300;
constexpr int64_t kMalformedLogIntervalMs = 1000;
}  // namespace

ViEChannel::ViEChannel(int channel_id, Clock* clock)
    : channel_id_(channel_id),
      clock_(clock),
      vie_sender_(new ViESender(channel_id)),
      rtp_sender_(new RtpSender(channel_id, clock, vie_sender_.get())),
      pacer_(new PacedSender(clock, rtp_sender_.get(), kInitialPacerKbps)),
      rtp_video_(new RTPSenderVideo(rtp_sender_.get())),
      rtcp_sender_(new RtcpSender(channel_id, clock, rtp_sender_.get(), vie_sender_.get())),
      bwe_(new SendSideBandwidthEstimation()) {
  rtp_sender_->SetPacer(pacer_.get());
  rtp_sender_->SetSSRC(kDefaultSsrc);
  rtp_sender_->SetFecParameters(KeyFecParameters(0), DeltaFecParameters(0));
}

ViEChannel::~ViEChannel() {
  StopSend();
  encoder_.reset();  // the encoder side may still call back into the channel while it goes
}

int32_t ViEChannel::SetSSRC(uint32_t ssrc) {
  if (sending_) return -1;
  rtp_sender_->SetSSRC(ssrc);
  return 0;
}

uint32_t ViEChannel::SSRC() const {
  return rtp_sender_->SSRC();
}

int32_t ViEChannel::SetHybridNACKFECStatus(bool enable, uint8_t red_payload_type,
                                           uint8_t fec_payload_type) {
  if (enable &&
      (red_payload_type == fec_payload_type || red_payload_type > 127 || fec_payload_type > 127)) {
    return -1;
  }
  rtp_sender_->SetGenericFECStatus(enable, red_payload_type, fec_payload_type);
  return 0;
}

int32_t ViEChannel::SetRembStatus(bool sender, bool receiver) {
  // This channel only sends: it takes the boxes' REMB in when either side is on.
  remb_enabled_ = sender || receiver;
  return 0;
}

int32_t ViEChannel::SetKeyFrameRequestMethod(ViEKeyFrameRequestMethod method) {
  key_frame_method_ = method;
  return 0;
}

int32_t ViEChannel::SetSendVideoFramePropertyStatus(bool enable, uint8_t id) {
  rtp_sender_->DeregisterFramePropertyExtension();
  if (!enable) return 0;
  return rtp_sender_->RegisterFramePropertyExtension(id);
}

int32_t ViEChannel::RegisterSendTransport(Transport* transport) {
  if (sending_) {
    VIE_TRACE(kTraceError, "%s: Sending", "RegisterSendTransport");
    return -1;
  }
  return vie_sender_->RegisterSendTransport(transport);
}

int32_t ViEChannel::SetSendCodec(const VideoCodec& codec) {
  if (codec.plType == 0 || codec.plType > 127) return -1;
  video_kind_ = VideoKindFromPayloadName(codec.plName);
  {
    std::lock_guard<std::mutex> guard(feedback_lock_);
    bwe_->SetBitrates(codec.startBitrate * 1000, codec.minBitrate * 1000, codec.maxBitrate * 1000);
  }
  pacer_->SetTargetBitrate(codec.startBitrate);
  rtp_sender_->SetTargetSendBitrate(codec.startBitrate * 1000);
  return 0;
}

void ViEChannel::SetEncoder(std::unique_ptr<ChannelEncoder> encoder) {
  encoder_ = std::move(encoder);
}

int32_t ViEChannel::StartSend() {
  if (sending_) return -1;
  sending_ = true;
  // Pictures encoded before sending started were dropped: the boxes need a key frame first.
  if (encoder_) encoder_->OnReceivedIntraFrameRequest();
  if (!process_thread_enabled_) return 0;
  pacer_->SetWaitStopped(false);
  process_thread_.reset(ThreadWrapper::CreateThread(&ViEChannel::ProcessThreadRun, this,
                                                    kHighPriority, "ViEProcessThread"));
  unsigned int id = 0;
  process_thread_->Start(id);
  return 0;
}

int32_t ViEChannel::StopSend() {
  if (!sending_) return -1;
  sending_ = false;
  pacer_->SetWaitStopped(true);  // an idle wait ends now, so the join below is quick
  if (process_thread_) process_thread_->Stop();  // joins: nothing is sent after this
  process_thread_.reset();
  return 0;
}

int32_t ViEChannel::StartReceive() {
  receiving_ = true;
  return 0;
}

int32_t ViEChannel::StopReceive() {
  receiving_ = false;
  return 0;
}

bool ViEChannel::ProcessThreadRun(void* obj) {
  ViEChannel* channel = static_cast<ViEChannel*>(obj);
  channel->Process();
  if (channel->pacer_->QueueSizePackets() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kProcessIntervalMs));
  } else {
    // Nothing to pace: sleep until a packet is queued or the next sender report is due,
    // not a wakeup every interval.
    channel->pacer_->WaitForPacket(
        std::min(kMaxIdleWaitMs, channel->rtcp_sender_->TimeUntilNextReportMs()));
  }
  return true;
}

void ViEChannel::Process() {
  pacer_->Process();
  rtcp_sender_->Process();
}

int32_t ViEChannel::SendEncodedFrame(FrameType frame_type, uint8_t payload_type,
                                     uint32_t rtp_timestamp, int64_t capture_time_ms,
                                     const uint8_t* data, size_t length,
                                     const RTPVideoHeader& header) {
  if (!sending_) return -1;
  const int32_t result =
      rtp_video_->SendVideo(static_cast<RtpVideoCodecTypes>(video_kind_.load()), frame_type,
                            payload_type, rtp_timestamp, capture_time_ms, data, length, &header);
  if (result == 0) ++frames_sent_;
  return result;
}

void ViEChannel::LogMalformedRtcp(int result, size_t length) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  uint64_t count = 0;
  {
    std::lock_guard<std::mutex> guard(feedback_lock_);
    count = ++malformed_rtcp_;
    // One line per second at most: a flood of garbage must not flood the log.
    if (last_malformed_log_ms_ >= 0 && now_ms - last_malformed_log_ms_ < kMalformedLogIntervalMs) {
      return;
    }
    last_malformed_log_ms_ = now_ms;
  }
  VIE_TRACE(kTraceError, "malformed RTCP packet dropped (%s, %d bytes), %llu dropped so far",
            RtcpParseResultName(static_cast<RtcpParseResult>(result)), static_cast<int>(length),
            static_cast<unsigned long long>(count));
}

uint64_t ViEChannel::MalformedRtcpPackets() {
  std::lock_guard<std::mutex> guard(feedback_lock_);
  return malformed_rtcp_;
}

int32_t ViEChannel::ReceivedRTCPPacket(const void* data, size_t length) {
  RtcpFeedback feedback;
  const RtcpParseResult result =
      ParseRtcpCompound(static_cast<const uint8_t*>(data), length, &feedback);
  if (result != kRtcpParseOk) {
    LogMalformedRtcp(result, length);
    return -1;
  }
  HandleRtcpFeedback(feedback);
  return 0;
}

void ViEChannel::HandleRtcpFeedback(const RtcpFeedback& feedback) {
  const uint32_t ssrc = rtp_sender_->SSRC();
  const int64_t now_ms = clock_->TimeInMilliseconds();
  bool report = false;
  bool have_loss = false;
  uint8_t loss_for_fec = 0;
  uint32_t bitrate = 0;
  uint8_t fraction_lost = 0;
  int64_t rtt = 0;
  bool key_frame_request = false;
  {
    std::lock_guard<std::mutex> guard(feedback_lock_);
    for (const ReportBlock& block : feedback.report_blocks) {
      if (block.source_ssrc != ssrc) continue;
      int64_t block_rtt = rtcp_sender_->RoundTripTimeMs(block, now_ms);
      if (block_rtt >= 0) {
        block_rtt = std::min(block_rtt, kMaxRoundTripMs);
        rtt_ms_ = block_rtt;
      }
      RecordBoxReport(feedback.report_sender_ssrc, block, block_rtt, now_ms);
      uint8_t loss = 0;
      if (!loss_accumulator_.Add(feedback.report_sender_ssrc, block.fraction_lost,
                                 block.extended_highest_sequence, &loss)) {
        continue;  // too few packets covered yet for a loss figure
      }
      report |= bwe_->UpdateReceiverBlock(loss, block_rtt, now_ms);
      have_loss = true;
      loss_for_fec = loss;
    }
    // A REMB applies to the SSRCs it lists: one that does not list ours (or lists none) is
    // about another stream. Its bitrate is the cap, 0 included.
    if (feedback.has_remb && remb_enabled_ &&
        std::find(feedback.remb_ssrcs.begin(), feedback.remb_ssrcs.end(), ssrc) !=
            feedback.remb_ssrcs.end()) {
      report |= bwe_->UpdateReceiverEstimate(feedback.remb_bitrate_bps);
    }
    bitrate = bwe_->bitrate_bps();
    fraction_lost = bwe_->fraction_lost();
    rtt = bwe_->rtt_ms();
    // A PLI names the stream in its media source field, a FIR in its entry; 0 names none.
    key_frame_request = (feedback.pli || feedback.fir) && feedback.key_frame_request_ssrc == ssrc &&
                        TakeKeyFrameRequest(now_ms);
  }
  if (have_loss) {
    rtp_sender_->SetFecParameters(KeyFecParameters(loss_for_fec), DeltaFecParameters(loss_for_fec));
  }
  std::vector<uint16_t> nacked;
  for (const NackItem& item : feedback.nacks) {
    if (item.media_ssrc == ssrc) nacked.push_back(item.sequence_number);
  }
  if (!nacked.empty()) rtp_sender_->OnReceivedNack(nacked, rtt_ms_.load());

  if (key_frame_request && encoder_) encoder_->OnReceivedIntraFrameRequest();
  if (report && encoder_) encoder_->OnNetworkChanged(bitrate, fraction_lost, rtt);
}

bool ViEChannel::TakeKeyFrameRequest(int64_t now_ms) {
  // A box that lost the key frame asks again after a round trip at the earliest; more requests
  // before that (a flood, or both boxes at once) are served by the key frame already coming.
  const int64_t interval = std::max(kMinKeyFrameRequestIntervalMs, rtt_ms_.load());
  if (last_key_frame_request_ms_ >= 0 && now_ms - last_key_frame_request_ms_ < interval) {
    ++key_frame_requests_dropped_;
    return false;
  }
  last_key_frame_request_ms_ = now_ms;
  return true;
}

void ViEChannel::SetPacerTargetBitrate(uint32_t kbps) {
  pacer_->SetTargetBitrate(kbps);
}

void ViEChannel::SetTargetSendBitrate(uint32_t bps) {
  rtp_sender_->SetTargetSendBitrate(bps);
}

SendRates ViEChannel::GetSendRates() const {
  const RtpSendStatistics stats = rtp_sender_->GetStatistics();
  SendRates rates;
  rates.video_bps = stats.video_bps;
  rates.nack_bps = stats.nack_bps;
  rates.fec_bps = stats.fec_bps;
  return rates;
}

void ViEChannel::RecordBoxReport(uint32_t box_ssrc, const ReportBlock& block, int64_t rtt_ms,
                                 int64_t now_ms) {
  BoxReport* entry = nullptr;
  for (BoxReport& report : box_reports_) {
    if (report.box_ssrc == box_ssrc) entry = &report;
  }
  if (!entry && box_reports_.size() < kMaxBoxReports) {
    box_reports_.emplace_back();
    entry = &box_reports_.back();
  }
  if (!entry) {
    // Bounded: whatever sends reports, the list never grows past kMaxBoxReports.
    entry = &box_reports_[0];
    for (BoxReport& report : box_reports_) {
      if (report.received_ms < entry->received_ms) entry = &report;
    }
  }
  entry->box_ssrc = box_ssrc;
  entry->fraction_lost = block.fraction_lost;
  entry->cumulative_lost = block.cumulative_lost;
  entry->rtt_ms = rtt_ms;
  entry->received_ms = now_ms;
}

SendStatistics ViEChannel::GetSendStatistics() {
  SendStatistics stats;
  stats.frames_sent = frames_sent_.load();
  const RtpSendStatistics rtp = rtp_sender_->GetStatistics();
  stats.retransmissions_refused = rtp.retransmissions_refused;
  stats.packets_not_found = rtp.packets_not_found;
  std::lock_guard<std::mutex> guard(feedback_lock_);
  stats.boxes = box_reports_;
  stats.key_frame_requests_dropped = key_frame_requests_dropped_;
  return stats;
}

int64_t ViEChannel::RoundTripTimeMs() const {
  return rtt_ms_.load();
}

}  // namespace engine
