// JsonSessionCallback: the session's callbacks as lumacast-cli prints them, one JSON line each as
// it arrives ({"event":"onAcceptStartProjection","t":0.412}, t in seconds since the command
// began), and handed to the main thread, which acts on them.
//
// Threads: the callbacks run on the session's network thread; they print, queue and wake the
// main thread's loop, nothing more. Take() on the main thread.
#pragma once

#include <deque>
#include <mutex>

#include "session/ds/ip2p_ds_client_session_cb.h"
#include "tools/cli/cli_event_loop.h"

class JsonSessionCallback : public IP2PDsClientSessionCb {
 public:
  enum class Kind { kAccept, kReject, kBusy, kStop, kCommand };
  struct Event {
    Kind kind;
    int value;  // reject reason, confirmed command
  };

  JsonSessionCallback(CliEventLoop* loop, CliEventLoop::Clock::time_point start)
      : loop_(loop), start_(start) {}
  virtual ~JsonSessionCallback() = default;

  void onAcceptStartProjection() override;
  void onRejectProjection(int reject_reason) override;
  void onPeerBusy() override;
  void onStopProjectionRequest() override;
  void onNoStreamProjectionCommandResponse(int command) override;

  // The events not yet taken, oldest first.
  std::deque<Event> Take();
  // Seconds since the command began.
  double Elapsed() const;

 private:
  void Report(Kind kind, int value, const char* name, const char* value_key);

  CliEventLoop* loop_;
  const CliEventLoop::Clock::time_point start_;
  std::mutex mutex_;
  std::deque<Event> events_;
};
