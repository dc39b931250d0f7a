/*
 * Keeps a conference's settings from Start until the channel reports it is connected, so the start
 * request goes out only once the connection is up, and once per Start.
 */
#include "session/ds/conference_control.h"

#include "mmpcommon/sdk_log.h"
#include "session/ds/link_code.h"
#include "session/ds/p2p_ds_client_channel.h"

namespace {
constexpr const char* kTag = "mmpc_session";
}  // namespace

void ConferenceControl::Start(const P2PVccClientSettings& settings) {
  settings_ = settings;
  pending_ = true;
}

void ConferenceControl::Connect(P2PDsClientChannel* channel) {
  char ip[16] = {};
  // The box address's first field comes from this PC's own address; the link code supplies the
  // other three.
  VerfCodeToIp(FieldText(settings_.verf_code).c_str(), ip);
  channel->connect(ip, P2PDsClientChannel::kServerPort);
}

bool ConferenceControl::OnConnected(P2PDsClientChannel* channel) {
  if (!pending_) return false;
  SDK_LOGT_INFO(kTag, "is_vcc_mode send startconfencece requeset");
  channel->sendStartConferenceRequest(FieldText(settings_.peer_id),
                                      FieldText(settings_.phone_number_1),
                                      FieldText(settings_.phone_number_2));
  pending_ = false;
  return true;
}

void ConferenceControl::Stop(P2PDsClientChannel* channel) {
  // This is cleared before sending, so a connected notice that arrives after Stop sends no start
  // request.
  pending_ = false;
  channel->sendStopConferenceRequest();
}
