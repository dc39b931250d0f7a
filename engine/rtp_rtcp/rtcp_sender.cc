/*
 * Builds and sends the channel's periodic RTCP compound report, and turns received report blocks
 * into round-trip times. Process allows one report per kReportIntervalMs, tracked in
 * last_report_ms_. SendReport takes sender info for the current NTP instant and records that
 * instant's compact NTP and send time in the ring sent_. It then writes SR plus SDES CNAME into a
 * stack buffer for the transport. RoundTripTimeMs matches a block's LSR against that ring, so only
 * reports sent through SendReport can yield a round trip. lock_ guards the interval state and the
 * ring.
 */
#include "engine/rtp_rtcp/rtcp_sender.h"

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/video_engine/trace.h"

namespace engine {

namespace {
// Seconds from the NTP epoch (1900) to the Unix epoch (1970); clock readings count from 1970.
constexpr uint32_t kNtpUnixOffsetSeconds = 2208988800u;
constexpr char kCname[] = "lumacast";
}  // namespace

RtcpSender::RtcpSender(int channel_id, Clock* clock, RtpSender* rtp_sender, Transport* transport)
    : channel_id_(channel_id), clock_(clock), rtp_sender_(rtp_sender), transport_(transport) {}

// The fraction scales the milliseconds within the second to units of 2^-32 s: 500 ms gives (500 <<
// 32) / 1000 = 2^31, half a second.
void RtcpSender::NtpFromMs(int64_t ms, uint32_t* seconds, uint32_t* fraction) {
  *seconds = static_cast<uint32_t>(ms / 1000) + kNtpUnixOffsetSeconds;
  *fraction = static_cast<uint32_t>(((ms % 1000) << 32) / 1000);
}

uint32_t RtcpSender::CompactNtpFromMs(int64_t ms) {
  uint32_t seconds = 0, fraction = 0;
  NtpFromMs(ms, &seconds, &fraction);
  // This matches the form a report block's LSR carries, so RoundTripTimeMs can compare the two
  // exactly.
  return CompactNtp(seconds, fraction);
}

bool RtcpSender::Process() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The first call always sends, since last_report_ms_ starts at -1. With the last report at
    // 5000 and now 5999, 999 < 1000 and nothing is sent.
    if (last_report_ms_ >= 0 && now_ms - last_report_ms_ < kReportIntervalMs) return false;
    // The time is stamped under the lock before sending, so a concurrent Process in the same
    // interval returns false instead of sending twice.
    last_report_ms_ = now_ms;
  }
  SendReport();
  return true;
}

int64_t RtcpSender::TimeUntilNextReportMs() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  std::lock_guard<std::mutex> guard(lock_);
  if (last_report_ms_ < 0) return 0;
  const int64_t left = last_report_ms_ + kReportIntervalMs - now_ms;
  return left > 0 ? left : 0;
}

int RtcpSender::SendReport() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  uint32_t seconds = 0, fraction = 0;
  NtpFromMs(now_ms, &seconds, &fraction);
  // The same now_ms and NTP values go to GetSenderInfo, so the SR's RTP timestamp and NTP time
  // describe one instant.
  const SenderInfo info = rtp_sender_->GetSenderInfo(now_ms, seconds, fraction);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The report is recorded before it leaves, so a quick reply already finds it; this overwrites
    // the oldest slot.
    sent_[next_sent_] = SentReport{CompactNtp(seconds, fraction), now_ms};
    next_sent_ = (next_sent_ + 1) % kRememberedReports;
  }
  uint8_t buffer[128];
  // The SR carries no report blocks.
  size_t length = BuildSenderReport(info, nullptr, 0, buffer, sizeof(buffer));
  length += BuildSdesCname(info.ssrc, kCname, buffer + length, sizeof(buffer) - length);
  const int sent = transport_->SendRTCPPacket(channel_id_, buffer, length);
  if (sent < 0) VIE_TRACE(kTraceWarning, "sender report not sent (%d)", sent);
  return sent;
}

int64_t RtcpSender::RoundTripTimeMs(const ReportBlock& block, int64_t now_ms) {
  if (block.last_sr == 0) return -1;  // the box has no sender report yet
  int64_t sent_ms = -1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const SentReport& report : sent_) {
      if (report.sent_ms >= 0 && report.compact_ntp == block.last_sr) sent_ms = report.sent_ms;
    }
  }
  if (sent_ms < 0) return -1;
  // In 64-bit milliseconds: a DLSR near 2^32 must not wrap into a plausible figure.
  const int64_t held_ms = (static_cast<int64_t>(block.delay_since_last_sr) * 1000 + 32768) / 65536;
  // For example, sent at 10000, the block arrived at 10250 and was held 200 ms, giving 50 ms.
  const int64_t rtt_ms = now_ms - sent_ms - held_ms;
  return rtt_ms >= 0 ? rtt_ms : -1;
}

}  // namespace engine
