// How the box's projection server listens and answers. Filled from the command line.
#pragma once

#include <cstdint>
#include <string>

#include "tools/box/control/control_garbage.h"

enum class StartPolicy {
  kAccept,  // OK (PEER_BUSY while another PC projects)
  kReject,  // PEER_REJECT_CALL with the configured reason
  kBusy,    // PEER_BUSY
  kSilent,  // no answer at all
};

// "accept", "reject", "busy", "silent"; false for anything else.
bool ParseStartPolicy(const std::string& text, StartPolicy* policy);
const char* StartPolicyName(StartPolicy policy);

struct ControlConfig {
  std::string listen_address = "0.0.0.0";
  uint16_t port = 11222;  // 0: a free port (tests)
  StartPolicy policy = StartPolicy::kAccept;
  int reject_reason = 0;
  // Version text in the start answer. The PC sends the cursor beside the video only to boxes
  // whose version sorts above "1.0.8.20150311".
  std::string version = "1.0.9.20151020";
  int heartbeat_interval_ms = 2000;
  bool heartbeats = true;
  // Milliseconds after acceptance; 0 is never.
  int64_t stop_after_ms = 0;            // the box ends the projection (StopProjectionRequest)
  int64_t heartbeat_stop_after_ms = 0;  // the box stops sending heartbeats
  // A box that changes its mind: it answers the start again on the projecting connection, with
  // `late_answer` (kReject or kBusy), and drops the projection without a stop request.
  int64_t late_answer_after_ms = 0;
  StartPolicy late_answer = StartPolicy::kReject;
  // The projection ends when no heartbeat came from the PC for this long (0: never).
  int64_t pc_timeout_ms = 90000;
  // A projection whose connection drops waits this long for the PC to connect again (its
  // client re-establishes a broken connection without a new start request).
  int64_t reconnect_grace_ms = 5000;
  // A faulty box: once per projection, right before its first heartbeat, the box sends this
  // garbage on the projecting connection.
  ControlGarbage garbage = ControlGarbage::kNone;
};
