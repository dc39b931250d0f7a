#include "session/ds/p2p_ds_client_session.h"

#include <chrono>
#include <thread>

#include "mmpcommon/log_escape.h"
#include "mmpcommon/sdk_log.h"
#include "mmpcommon/sdk_log_dir.h"
#include "mmpcommon/thread.h"
#include "session/ds/link_code.h"
#include "virtual_camera/desktop_capture_proxy.h"

namespace {

constexpr const char* kTag = "mmpc_session";

// A copy of a record carried by a message to the network thread.
template <typename T>
class ValuePayload : public MessagePayload {
 public:
  explicit ValuePayload(const T& value) : value(value) {}
  T value;
};

}  // namespace

P2PDsClientSession::P2PDsClientSession(IP2PDsClientSessionCb* callback)
    : P2PDsClientSession(callback, Options()) {}

P2PDsClientSession::P2PDsClientSession(IP2PDsClientSessionCb* callback, const Options& options)
    : callback_(callback),
      options_(options),
      clock_(options.tick_ms, options.heartbeat_loss_ticks) {}

P2PDsClientSession::~P2PDsClientSession() {
  terminate();
  delete media_;
  media_ = nullptr;
}

int P2PDsClientSession::init() {
  if (thread_ != nullptr) return -1;
  SDK_LOGT_INFO(kTag, "p2p ds client init, %s", kVersion);
  OpenSdkLog((SdkLogDir() + kSdkLogName).c_str(), kSdkLogMaxBytes, true);
  boxes_ = new BoxChannels(this, options_.reconnect);
  if (media_ == nullptr) media_ = new DesktopCaptureProxy();
  thread_ = new Thread();
  thread_->SetName("P2PDsClientSession", nullptr);
  call_.reset(new NetworkCall(thread_));
  if (!thread_->Start()) {
    SDK_LOGT_ERR(kTag, "network thread start failed");
    call_.reset();
    delete thread_;
    thread_ = nullptr;
    delete boxes_;
    boxes_ = nullptr;
    return -1;
  }
  thread_->PostDelayed(clock_.period_ms(), this, kMsgClockTick);
  return 0;
}

int P2PDsClientSession::terminate() {
  if (thread_ == nullptr) return 0;
  SDK_LOGT_INFO(kTag, "p2p ds client terminate");
  if (thread_->IsCurrent()) {
    // From inside a callback the thread would have to join itself.
    SDK_LOGT_ERR(kTag, "terminate refused on the network thread");
    return -1;
  }
  call_->Run([this] {
    media_->stopDesktopCapture();
    boxes_->DisconnectAll();
  });
  // No idle pause between the last messages and the end of the loop.
  thread_->SetPromptDispatch(true);
  thread_->Stop();
  // The thread is joined: nothing dispatches the channels' events any more.
  delete boxes_;
  boxes_ = nullptr;
  call_.reset();
  // Deletes what is still queued, the closed connections waiting for disposal among them.
  delete thread_;
  thread_ = nullptr;
  return 0;
}

int P2PDsClientSession::startProjection(const P2PDsClientSettings& settings) {
  SDK_LOGT_INFO(kTag, "startProjection");
  if (thread_ == nullptr) return -1;
  thread_->SetPromptDispatch(true);
  SDK_LOGT_INFO(kTag, "link_num %d", settings.link_num);
  if (settings.link_num > kMaxLinkNum || settings.link_num < 0) {
    SDK_LOGT_ERR(kTag, "link_num > %d", kMaxLinkNum);
    return -1;
  }
  auto* payload = new ValuePayload<P2PDsClientSettings>(settings);
  if (!thread_->Post(this, kMsgStartProjection, payload)) {
    delete payload;
    return -1;
  }
  return 0;
}

int P2PDsClientSession::stopProjection() {
  SDK_LOGT_INFO(kTag, "stopProjection");
  if (thread_ == nullptr) return 0;
  const bool done = call_->Post([this] { stopProjection_i(); }, options_.interface_wait_ms);
  settle(done, "stop");
  return 0;
}

int P2PDsClientSession::cancelProjection() {
  SDK_LOGT_INFO(kTag, "cancelProjection");
  if (thread_ == nullptr) return 0;
  const bool done = call_->Post(
      [this] {
        // An acceptance may have started the stream after the caller gave up waiting for it.
        media_->stopDesktopCapture();
        reset();
        accepted_ = false;
        boxes_->DisconnectAll();
      },
      options_.interface_wait_ms);
  settle(done, "cancel");
  return 0;
}

void P2PDsClientSession::settle(bool done, const char* what) {
  if (done) {
    // Nothing is under way any more: the thread may take its idle pauses again.
    thread_->SetPromptDispatch(false);
  } else {
    // Still queued: the thread stays prompt, so the work runs as soon as the thread is free.
    SDK_LOGT_WARN(kTag, "network thread busy, the %s follows when it is free", what);
  }
}

int P2PDsClientSession::sendProjectionCommand(ProjectionCommand command) {
  if (thread_ == nullptr) return -1;
  auto result = std::make_shared<std::atomic<int>>(accepted_ ? 0 : -1);
  const bool done = call_->Post(
      [this, result, command] {
        result->store(
            paging_.Send(boxes_, settings_.link_num, accepted_, static_cast<int>(command)));
      },
      options_.interface_wait_ms);
  if (!done) SDK_LOGT_WARN(kTag, "network thread busy, the command follows when it is free");
  return result->load();
}

int P2PDsClientSession::startConference(const P2PVccClientSettings& settings) {
  if (thread_ == nullptr) return 0;
  auto* payload = new ValuePayload<P2PVccClientSettings>(settings);
  if (!thread_->Post(this, kMsgConferenceConnect, payload)) delete payload;
  return 0;
}

int P2PDsClientSession::stopConference() {
  if (thread_ == nullptr) return 0;
  call_->Run([this] { conference_.Stop(boxes_->channel(0)); });
  // Lets the request leave before the connection closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(kConferenceStopPauseMs));
  call_->Run([this] { boxes_->channel(0)->disConnect(); });
  return 0;
}

void P2PDsClientSession::OnMessage(QueuedMessage* msg) {
  switch (msg->id) {
    case kMsgStartProjection: {
      auto* payload = static_cast<ValuePayload<P2PDsClientSettings>*>(msg->payload);
      startProjection_i(payload->value);
      delete payload;
      break;
    }
    case kMsgConferenceConnect: {
      auto* payload = static_cast<ValuePayload<P2PVccClientSettings>*>(msg->payload);
      conference_.Start(payload->value);
      conference_.Connect(boxes_->channel(0));
      delete payload;
      break;
    }
    case kMsgClockTick:
      onClockTick();
      break;
    default:
      delete msg->payload;
      break;
  }
}

void P2PDsClientSession::startProjection_i(const P2PDsClientSettings& settings) {
  SDK_LOGT_INFO(kTag, "startProjection_i");
  // Whatever ended the last projection, its stream never runs into this one.
  media_->stopDesktopCapture();
  settings_ = settings;
  boxes_->ConnectBoxes(settings_);
  SDK_LOGT_INFO(kTag, "leave startProjection_i");
}

void P2PDsClientSession::stopProjection_i() {
  SDK_LOGT_INFO(kTag, "stopProjection_i");
  boxes_->SendStopRequests(settings_.link_num);
  boxes_->DisconnectAll();
  // Also after a document start: a desktop stream left over from before must not run on.
  media_->stopDesktopCapture();
  reset();
  accepted_ = false;
  SDK_LOGT_INFO(kTag, "leave stopProjection_i");
}

void P2PDsClientSession::onDsConnect(const std::string& server_ip) {
  SDK_LOGT_INFO(kTag, "onDsConnect %s", EscapeForLog(server_ip).c_str());
  if (conference_.OnConnected(boxes_->channel(0))) return;
  ++connect_count_;
  SDK_LOGT_INFO(kTag, "recv a connect response, server_ip=%s, wait other aceept num: %d",
                EscapeForLog(server_ip).c_str(), settings_.link_num - connect_count_);
  if (connect_count_ < settings_.link_num) return;
  connect_count_ = 0;
  boxes_->SendStartRequests(settings_, kVersion);
}

void P2PDsClientSession::onAcceptProjection(const std::string& server_ip,
                                            const std::string& version) {
  if (settings_.link_num == 0) {
    // No projection is set up (it was reset, or a conference runs): nothing to start.
    SDK_LOGT_WARN(kTag, "no projection, ignore the accept response, server_ip=%s",
                  EscapeForLog(server_ip).c_str());
    accept_count_ = 0;
    return;
  }
  ++accept_count_;
  SDK_LOGT_INFO(kTag, "recv a accept response, server_ip=%s, wait other aceept num: %d",
                EscapeForLog(server_ip).c_str(), settings_.link_num - accept_count_);
  if (accept_count_ < settings_.link_num) return;
  accept_count_ = 0;
  accepted_ = true;
  callback_->onAcceptStartProjection();
  if (settings_.projection_mode == 0) startStream(version);
}

void P2PDsClientSession::startStream(const std::string& version) {
  if (media_->startDesktopCapture(boxes_->server_ips(), settings_.link_num, kMediaPort,
                                  settings_.video_mode, version.c_str()) == 0) {
    return;
  }
  // Not a running projection: the boxes are told when the interface answers with its stop, so
  // the projection's boxes are kept.
  SDK_LOGT_ERR(kTag, "startDesktopCapture failed, stop projection");
  accepted_ = false;
  callback_->onStopProjectionRequest();
}

void P2PDsClientSession::onRejectProjection(const std::string& server_ip, int reject_reason) {
  SDK_LOGT_INFO(kTag, "onRejectProjection , server_ip=%s", EscapeForLog(server_ip).c_str());
  if (accepted_) {
    endByTheBox("a box rejected the accepted projection, stop projection");
    return;
  }
  reset();
  callback_->onRejectProjection(reject_reason);
}

void P2PDsClientSession::onPeerBusy(const std::string& server_ip) {
  SDK_LOGT_INFO(kTag, "onPeerBusy, server_ip=%s", EscapeForLog(server_ip).c_str());
  if (accepted_) {
    endByTheBox("a box answered busy to the accepted projection, stop projection");
    return;
  }
  reset();
  callback_->onPeerBusy();
}

void P2PDsClientSession::onStopProjection(const std::string& server_ip) {
  SDK_LOGT_INFO(kTag, "onStopProjection, server_ip=%s", EscapeForLog(server_ip).c_str());
  if (!accepted_) {
    SDK_LOGT_WARN(kTag, "not onAcceptProjection by server ignore onStopProjection");
    return;
  }
  endByTheBox("the box stopped the projection");
}

void P2PDsClientSession::endByTheBox(const char* why) {
  SDK_LOGT_INFO(kTag, "%s", why);
  accepted_ = false;
  reset();
  media_->stopDesktopCapture();
  callback_->onStopProjectionRequest();
}

void P2PDsClientSession::onNoStreamProjectionCommandResponse(const std::string& server_ip,
                                                             int command_id, int command) {
  // Only a document projection that every box accepted is paged.
  if (!accepted_ || settings_.projection_mode != 1) {
    SDK_LOGT_WARN(kTag, "no document projection, ignore command id=%d", command_id);
    return;
  }
  if (paging_.OnResponse(server_ip, command_id, command)) {
    callback_->onNoStreamProjectionCommandResponse(command);
  }
}

void P2PDsClientSession::onRecvHeartBeat(const std::string&) {
  clock_.OnHeartBeat();
}

void P2PDsClientSession::onClockTick() {
  switch (clock_.OnTick(settings_.link_num != 0)) {
    case HeartbeatClock::Beat::kIdle:
      break;
    case HeartbeatClock::Beat::kLost:
      SDK_LOGT_INFO(kTag, "lost server heart beat, stop projection");
      media_->stopDesktopCapture();
      callback_->onStopProjectionRequest();
      reset();
      accepted_ = false;
      break;
    case HeartbeatClock::Beat::kAlive:
      if (accepted_ && media_->sharing_ended()) {
        // The desktop took the screen back: no more pictures will come. The boxes are told,
        // then the projection ends here as a box's own stop ends it.
        boxes_->SendStopRequests(settings_.link_num);
        endByTheBox("the desktop stopped the screen sharing, stop projection");
        break;
      }
      if (accepted_) {
        SDK_LOGT_INFO(kTag, "send beat heart to server");
        std::string self_ip;
        getLocalIp(&self_ip);
        boxes_->SendHeartBeats(settings_.link_num, self_ip);
      }
      break;
  }
  thread_->PostDelayed(clock_.period_ms(), this, kMsgClockTick);
}

void P2PDsClientSession::reset() {
  connect_count_ = 0;
  accept_count_ = 0;
  paging_.Reset();
  settings_.link_num = 0;
  boxes_->ClearAddresses();
}
