// P2PDsClientSession: the projection engine behind the facade. One engine drives one projection at
// a time to one or two boxes: it connects a control channel to each box, asks every box to start
// once all are connected, reports acceptance once all have accepted and then, for a desktop
// projection, starts the media sender towards the boxes. While the projection runs it exchanges
// heartbeats and carries paging commands; it ends the projection on request, when a box stops or
// its connection is lost, or when no heartbeat comes for 45 clock ticks. It also starts and stops
// a video conference on one box.
//
// The pieces: BoxChannels (the two channels, the boxes' addresses, the requests that fan out to
// them), HeartbeatClock, PagingCommands, ConferenceControl; the engine keeps the projection's
// state (settings, connect and accept counts, accepted) and answers the channels.
//
// Threads:
//   - the interface thread (whoever owns the facade) calls init, terminate, startProjection,
//     stopProjection, cancelProjection, sendProjectionCommand, startConference, stopConference;
//     never two at once and never from inside a callback.
//   - the network thread "P2PDsClientSession" runs everything else: the start, conference and
//     clock messages, every channel notice (the P2PDsChannelSink operations), every callback to
//     IP2PDsClientSessionCb and startDesktopCapture.
//   - startProjection and startConference post and return; stopProjection, cancelProjection and
//     sendProjectionCommand post their work to the network thread and wait for it at most
//     Options::interface_wait_ms (the network thread's work, the media sender's start and stop
//     among it, can take a while, and the window must not freeze on it): the work is done
//     in order, after the wait if need be. terminate waits until its work is done. The engine's
//     state and the connections are therefore touched on the network thread only, and a stop
//     that follows onAcceptStartProjection takes effect after the stream start that follows it.
//
// A projection ends, its stream stopped by the engine itself, whenever a box ends it after the
// acceptance: its stop request, a rejection or busy answer, or the heartbeats' loss. The caller
// hears onStopProjectionRequest.
//
// Ownership: the engine owns the network thread, the channels and the media sender; the callback
// is not owned and outlives the engine.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "mmpcommon/message_sink.h"
#include "mmpcommon/os_tcp_client.h"
#include "session/ds/box_channels.h"
#include "session/ds/conference_control.h"
#include "session/ds/heartbeat_clock.h"
#include "session/ds/ip2p_ds_client_session_cb.h"
#include "session/ds/network_call.h"
#include "session/ds/p2p_ds_client_channel.h"
#include "session/ds/p2p_ds_client_settings.h"
#include "session/ds/paging_commands.h"

class DesktopCaptureProxy;
class Thread;

class P2PDsClientSession : public MessageSink, public P2PDsChannelSink {
 public:
  static constexpr int kMaxLinkNum = 2;
  static constexpr int kMediaPort = 11111;
  static constexpr int kConferenceStopPauseMs = 200;
  static constexpr uint64_t kSdkLogMaxBytes = 5242880;
  static constexpr const char* kVersion = "mmpcds_version=1.0.1.20150827";
  static constexpr const char* kSdkLogName = "lc_mmpc_sdk.log";

  // What tests may shorten; the product keeps the defaults.
  struct Options {
    int tick_ms = HeartbeatClock::kDefaultPeriodMs;
    int heartbeat_loss_ticks = HeartbeatClock::kDefaultLossTicks;
    TcpClient::ReconnectPolicy reconnect;
    // The longest an interface-thread operation waits for the network thread.
    int interface_wait_ms = 200;
  };

  explicit P2PDsClientSession(IP2PDsClientSessionCb* callback);
  P2PDsClientSession(IP2PDsClientSessionCb* callback, const Options& options);
  ~P2PDsClientSession() override;  // terminates when still running
  P2PDsClientSession(const P2PDsClientSession&) = delete;
  P2PDsClientSession& operator=(const P2PDsClientSession&) = delete;

  // Interface thread. Opens the SDK log file, creates the channels and the media sender, starts
  // the network thread with its clock. 0; -1 when called twice or the thread cannot start.
  int init();
  // Interface thread. Stops a running stream, closes both connections, stops and joins the
  // network thread, then destroys the channels. 0; a second call does nothing. -1, doing
  // nothing, when called on the network thread (from inside a callback).
  int terminate();
  // Interface thread. Queues the start; -1 when link_num is above 2 or negative.
  int startProjection(const P2PDsClientSettings& settings);
  // Interface thread. Tells every box of the projection to stop, closes both connections, stops
  // the stream (any stream, whatever the projection's mode). 0, once done or once the wait is
  // over (the work is then done when the network thread is free).
  int stopProjection();
  // Interface thread. Forgets a projection, closes both connections without telling the boxes
  // and stops a stream that its acceptance started meanwhile. 0, as stopProjection.
  int cancelProjection();
  // Interface thread. One paging command to every box: 0, or -1 before every box accepted. When
  // the network thread does not take it within the wait, the answer is the acceptance as it
  // stands and the command leaves when the thread is free.
  int sendProjectionCommand(ProjectionCommand command);
  // Interface thread. Queues the conference set-up on the first channel. 0.
  int startConference(const P2PVccClientSettings& settings);
  // Interface thread. Sends the stop request, waits 200 ms, closes the first channel. 0.
  int stopConference();

  // P2PDsChannelSink (network thread).
  void onDsConnect(const std::string& server_ip) override;
  void onStopProjection(const std::string& server_ip) override;
  void onAcceptProjection(const std::string& server_ip, const std::string& version) override;
  void onRejectProjection(const std::string& server_ip, int reject_reason) override;
  void onPeerBusy(const std::string& server_ip) override;
  void onNoStreamProjectionCommandResponse(const std::string& server_ip, int command_id,
                                           int command) override;
  void onRecvHeartBeat(const std::string& server_ip) override;

  // MessageSink (network thread).
  void OnMessage(QueuedMessage* msg) override;

  // The network thread, for tests (null before init and after terminate).
  Thread* network_thread() const { return thread_; }

 private:
  enum MessageId : uint32_t {
    kMsgStartProjection = 0,
    kMsgConferenceConnect = 2,
    kMsgClockTick = 3,
  };

  // Interface thread: after a stop or cancel was posted and waited for (`done`: it has run).
  void settle(bool done, const char* what);

  // All on the network thread.
  void startProjection_i(const P2PDsClientSettings& settings);
  void stopProjection_i();
  void onClockTick();
  void startStream(const std::string& version);
  // A box ended the accepted projection: the stream stops, the caller hears of it.
  void endByTheBox(const char* why);
  void reset();

  IP2PDsClientSessionCb* const callback_;
  const Options options_;
  Thread* thread_ = nullptr;
  std::unique_ptr<NetworkCall> call_;
  BoxChannels* boxes_ = nullptr;
  DesktopCaptureProxy* media_ = nullptr;
  HeartbeatClock clock_;
  PagingCommands paging_;
  ConferenceControl conference_;

  // The projection (network thread).
  P2PDsClientSettings settings_;  // link_num 0 while no projection is set
  // Written on the network thread; read on the interface thread for paging's answer.
  std::atomic<bool> accepted_{false};
  int connect_count_ = 0;
  int accept_count_ = 0;
};
