#include "engine/rtp_rtcp/rtcp_sender.h"

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/video_engine/trace.h"

namespace engine {

namespace {
constexpr uint32_t kNtpUnixOffsetSeconds = 2208988800u;
constexpr char kCname[] = "lumacast";
}  // namespace

RtcpSender::RtcpSender(int channel_id, Clock* clock, RtpSender* rtp_sender, Transport* transport)
    : channel_id_(channel_id), clock_(clock), rtp_sender_(rtp_sender), transport_(transport) {}

void RtcpSender::NtpFromMs(int64_t ms, uint32_t* seconds, uint32_t* fraction) {
  *seconds = static_cast<uint32_t>(ms / 1000) + kNtpUnixOffsetSeconds;
  *fraction = static_cast<uint32_t>(((ms % 1000) << 32) / 1000);
}

uint32_t RtcpSender::CompactNtpFromMs(int64_t ms) {
  uint32_t seconds = 0, fraction = 0;
  NtpFromMs(ms, &seconds, &fraction);
  return CompactNtp(seconds, fraction);
}

bool RtcpSender::Process() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (last_report_ms_ >= 0 && now_ms - last_report_ms_ < kReportIntervalMs) return false;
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
  const SenderInfo info = rtp_sender_->GetSenderInfo(now_ms, seconds, fraction);
  uint8_t buffer[128];
  size_t length = BuildSenderReport(info, nullptr, 0, buffer, sizeof(buffer));
  length += BuildSdesCname(info.ssrc, kCname, buffer + length, sizeof(buffer) - length);
  const int sent = transport_->SendRTCPPacket(channel_id_, buffer, length);
  if (sent < 0) VIE_TRACE(kTraceWarning, "sender report not sent (%d)", sent);
  return sent;
}

}  // namespace engine
