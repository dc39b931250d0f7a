// RtcpSender: the channel's periodic RTCP - a compound sender report and SDES (CNAME) once a
// second while sending, handed to the fan-out so every box's RTCP port gets it.
//
// Threads: Process on the channel's process thread; SendReport on any thread (the report is
// built in a local buffer). Ownership: the channel owns it; the RTP sender and transport are
// the channel's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/video_engine/clock.h"
#include "engine/video_engine/transport.h"

namespace engine {

class RtpSender;

class RtcpSender {
 public:
  static constexpr int64_t kReportIntervalMs = 1000;

  RtcpSender(int channel_id, Clock* clock, RtpSender* rtp_sender, Transport* transport);

  // Sends a report when the interval has passed since the last one. Answers whether it sent.
  bool Process();
  // Milliseconds until Process sends the next report (0: due now).
  int64_t TimeUntilNextReportMs();
  // Sends a report now; answers the transport's count (negative on failure).
  int SendReport();

  // NTP time (RFC 3550) of a clock reading, and its compact (middle 32 bits) form.
  static void NtpFromMs(int64_t ms, uint32_t* seconds, uint32_t* fraction);
  static uint32_t CompactNtpFromMs(int64_t ms);

 private:
  const int channel_id_;
  Clock* const clock_;
  RtpSender* const rtp_sender_;
  Transport* const transport_;
  std::mutex lock_;
  int64_t last_report_ms_ = -1;
};

}  // namespace engine
