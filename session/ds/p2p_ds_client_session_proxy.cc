/*
 * Forwards each facade operation to the engine held in a slot that copies of the facade share.
 * Copy construction and assignment Acquire the slot and destruction Releases it; the last Release
 * deletes the slot, which terminates and deletes any engine still in it. terminate through any
 * copy empties the slot for all copies, after which forwarding operations log and return -1
 * through NoEngine. The capture checks are static and never touch an engine.
 */
#include "session/ds/p2p_ds_client_session_proxy.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mmpcommon/log_escape.h"
#include "mmpcommon/sdk_log.h"
#include "platform/prepared_screen_cast.h"
#include "session/ds/link_code.h"
#include "session/ds/p2p_ds_client_session.h"

// The engine slot that copies of the facade share, counted by hand so that no template of the
// standard library becomes part of the exported class.
struct P2PDsClientSessionShare {
  // Reached only from the last Release; an engine is still here when terminate was never called or
  // was refused.
  ~P2PDsClientSessionShare() {
    if (engine != nullptr) engine->terminate();
    delete engine;
  }
  P2PDsClientSession* engine = nullptr;
  // The facade that creates the slot is its first holder.
  int copies = 1;
};

namespace {

// `text` into `out` (`size` bytes), cut to fit and NUL-terminated.
void CopyReason(const std::string& text, char* out, int size) {
  if (!out || size <= 0) return;
  // One byte is kept for the NUL: with size 8 and a 12-character text, 7 bytes are copied and
  // out[7] is NUL; with size 1 the result is empty.
  const size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

P2PDsClientSessionShare* Acquire(P2PDsClientSessionShare* share) {
  ++share->copies;
  return share;
}

void Release(P2PDsClientSessionShare* share) {
  if (--share->copies == 0) delete share;
}

P2PDsClientSession* EngineOf(const P2PDsClientSessionShare* share) {
  return share->engine;
}

int NoEngine() {
  SDK_LOG_INFO("ds_client_session is null");
  return -1;
}

}  // namespace

P2PDsClientSessionProxy::P2PDsClientSessionProxy(IP2PDsClientSessionCb* callback)
    : share_(new P2PDsClientSessionShare) {
  share_->engine = new P2PDsClientSession(callback);
}

P2PDsClientSessionProxy::P2PDsClientSessionProxy(const P2PDsClientSessionProxy& other)
    : share_(Acquire(other.share_)) {}

P2PDsClientSessionProxy& P2PDsClientSessionProxy::operator=(const P2PDsClientSessionProxy& other) {
  // Acquire comes before Release so that self-assignment keeps the slot: with copies 1 it goes to
  // 2, then back to 1, and nothing is freed.
  P2PDsClientSessionShare* old = share_;
  share_ = Acquire(other.share_);
  Release(old);
  return *this;
}

P2PDsClientSessionProxy::~P2PDsClientSessionProxy() {
  Release(share_);
}

int P2PDsClientSessionProxy::init() {
  P2PDsClientSession* session = EngineOf(share_);
  return session ? session->init() : NoEngine();
}

int P2PDsClientSessionProxy::terminate() {
  P2PDsClientSession* session = EngineOf(share_);
  if (session == nullptr) return 0;
  // When the engine refuses, it stays in the slot, so a later terminate from the interface thread
  // can still end it.
  if (session->terminate() != 0) return -1;  // refused inside a callback: the engine stays
  // The slot is emptied before the delete, so every copy sees no engine from now on.
  share_->engine = nullptr;
  delete session;
  return 0;
}

int P2PDsClientSessionProxy::startProjection(const P2PDsClientSettings& settings) {
  P2PDsClientSession* session = EngineOf(share_);
  return session ? session->startProjection(settings) : NoEngine();
}

int P2PDsClientSessionProxy::stopProjection() {
  P2PDsClientSession* session = EngineOf(share_);
  return session ? session->stopProjection() : NoEngine();
}

int P2PDsClientSessionProxy::cancelProjection() {
  P2PDsClientSession* session = EngineOf(share_);
  return session ? session->cancelProjection() : NoEngine();
}

int P2PDsClientSessionProxy::sendProjectionCommand(ProjectionCommand command) {
  P2PDsClientSession* session = EngineOf(share_);
  return session ? session->sendProjectionCommand(command) : NoEngine();
}

int P2PDsClientSessionProxy::startConference(const P2PVccClientSettings& settings) {
  P2PDsClientSession* session = EngineOf(share_);
  return session ? session->startConference(settings) : NoEngine();
}

int P2PDsClientSessionProxy::stopConference() {
  P2PDsClientSession* session = EngineOf(share_);
  return session ? session->stopConference() : NoEngine();
}

int P2PDsClientSessionProxy::getIpFromVerfCode(const char* verf_code, char* ip_out) {
  if (verf_code == nullptr) return -1;
  SDK_LOG_INFO("getIpFromVerfCode verf_code=%s", EscapeForLog(verf_code).c_str());
  if (ip_out == nullptr) return -1;
  if (EngineOf(share_) == nullptr) return NoEngine();
  // The engine only gates the call; a code that does not convert still returns 0, with empty text
  // in ip_out.
  if (VerfCodeToIp(verf_code, ip_out) != 0) ip_out[0] = '\0';
  return 0;
}

int P2PDsClientSessionProxy::getVerfCodeFromIp(const char* ip, char* code_out) {
  if (ip == nullptr) return -1;
  SDK_LOG_INFO("getVerfCodeFromIp ip=%s", EscapeForLog(ip).c_str());
  if (code_out == nullptr) return -1;
  if (EngineOf(share_) == nullptr) return NoEngine();
  if (IpToVerfCode(ip, code_out) != 0) code_out[0] = '\0';
  return 0;
}

int P2PDsClientSessionProxy::updateScreenInfoFromApp(const P2PDsScreenInfo&) {
  return 0;
}

int P2PDsClientSessionProxy::prepareDesktopCapture(char* reason, int size) {
  const CaptureFailureRecord failure = PrepareScreenCapture();
  CopyReason(failure.message, reason, size);
  // The message is copied whether or not capture failed; success is 0 and failure is -1, while
  // lastCaptureFailure reports a failure as 1.
  return failure.failure == CaptureFailure::kNone ? 0 : -1;
}

int P2PDsClientSessionProxy::lastCaptureFailure(char* reason, int size) {
  const CaptureFailureRecord failure = LastCaptureFailure();
  CopyReason(failure.message, reason, size);
  return failure.failure == CaptureFailure::kNone ? 0 : 1;
}
