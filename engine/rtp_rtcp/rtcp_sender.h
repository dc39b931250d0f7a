// RtcpSender: the channel's periodic RTCP - a compound sender report and SDES (CNAME) once a
// second while sending, handed to the fan-out so every box's RTCP port gets it.
//
// It remembers the NTP time (compact form) and the send time of its last kRememberedReports
// sender reports: a box's report block yields a round-trip time only when its LSR echoes one of
// them, so a wrong or forged LSR/DLSR cannot make up a round trip of hours.
//
// Threads: Process on the channel's process thread; SendReport on any thread (the report is
// built in a local buffer); RoundTripTimeMs on the socket thread. Ownership: the channel owns
// it; the RTP sender and transport are the channel's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/video_engine/clock.h"
#include "engine/video_engine/transport.h"

namespace engine {

class RtpSender;
struct ReportBlock;

class RtcpSender {
 public:
  static constexpr int64_t kReportIntervalMs = 1000;
  // A box echoes the last report it got, a second old at most while reports flow.
  static constexpr size_t kRememberedReports = 8;

  RtcpSender(int channel_id, Clock* clock, RtpSender* rtp_sender, Transport* transport);

  // Sends a report when the interval has passed since the last one. Answers whether it sent.
  bool Process();
  // Milliseconds until Process sends the next report (0: due now).
  int64_t TimeUntilNextReportMs();
  // Sends a report now; answers the transport's count (negative on failure).
  int SendReport();

  // The round trip in ms that `block`, received at `now_ms`, reports; -1 when its LSR echoes
  // none of the remembered sender reports or its DLSR is longer than the time since that report.
  int64_t RoundTripTimeMs(const ReportBlock& block, int64_t now_ms);

  // NTP time (RFC 3550) of a clock reading, and its compact (middle 32 bits) form.
  static void NtpFromMs(int64_t ms, uint32_t* seconds, uint32_t* fraction);
  static uint32_t CompactNtpFromMs(int64_t ms);

 private:
  struct SentReport {
    uint32_t compact_ntp = 0;
    int64_t sent_ms = -1;  // -1: slot not used yet
  };

  const int channel_id_;
  Clock* const clock_;
  RtpSender* const rtp_sender_;
  Transport* const transport_;
  std::mutex lock_;
  int64_t last_report_ms_ = -1;
  SentReport sent_[kRememberedReports];  // a ring, next_sent_ is the oldest
  size_t next_sent_ = 0;
};

}  // namespace engine
