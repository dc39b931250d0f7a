/*
 * Creates one fixed pair of control channels that share a sink and a reconnect policy, and sends
 * each engine request to them by box index. Every per-box loop stops at both the caller's link
 * count and kMaxBoxes, so a link count above two reaches only the two channels.
 */
#include "session/ds/box_channels.h"

#include "mmpcommon/log_escape.h"
#include "mmpcommon/sdk_log.h"
#include "session/ds/link_code.h"

namespace {
constexpr const char* kTag = "mmpc_session";
}  // namespace

// Each channel gets the same sink and reconnect policy, and the array holds exactly kMaxBoxes
// owned channels for the object's whole life.
BoxChannels::BoxChannels(P2PDsChannelSink* engine, const TcpClient::ReconnectPolicy& reconnect) {
  for (auto& channel : channels_) {
    channel = new P2PDsClientChannel(engine);
    channel->set_reconnect_policy(reconnect);
  }
}

BoxChannels::~BoxChannels() {
  for (int i = kMaxBoxes - 1; i >= 0; --i) delete channels_[i];
}

void BoxChannels::ConnectBoxes(const P2PDsClientSettings& settings) {
  for (int i = 0; i < settings.link_num && i < kMaxBoxes; ++i) {
    const std::string entry = FieldText(settings.verf_codes[i]);
    std::string address;
    if (settings.use_ip_address) {
      address = entry;
    } else {
      char ip[16] = {};
      // The two-argument VerfCodeToIp takes the first address field from this PC's own address; on
      // any failure ip stays empty, and the check below turns that into a stop.
      if (VerfCodeToIp(entry.c_str(), ip) == 0) address = ip;
    }
    // The address is stored even when empty, so a failed box keeps no old address; boxes after a
    // stop keep whatever they held before.
    server_ips_[i] = address;
    SDK_LOGT_INFO(kTag, "remote_server_ip %s, index %d", EscapeForLog(address).c_str(), i);
    if (address.empty()) {
      SDK_LOGT_INFO(kTag, "remote_server_ip is null, index: %d ", i);
      // Returning here skips the later boxes: if box 0 has no address, box 1 is neither addressed
      // nor connected.
      return;
    }
    if (channels_[i]->connect(address, P2PDsClientChannel::kServerPort) == -1) {
      SDK_LOGT_INFO(kTag, "connect remote_server_ip failed, index: %d", i);
      return;
    }
  }
}

void BoxChannels::SendStartRequests(const P2PDsClientSettings& settings, const char* version) {
  for (int i = 0; i < settings.link_num && i < kMaxBoxes; ++i) {
    switch (settings.projection_mode) {
      case 0:
        // Mode 0 sends the render layout; mode 1 sends box i its own file URL and the suffix that
        // all boxes share.
        channels_[i]->sendStartProjectionRequest(version, settings.render_layout);
        break;
      case 1:
        channels_[i]->sendStartProjectionRequestInNoStreamMode(
            version, FieldText(settings.file_urls[i]), FieldText(settings.file_suffix));
        break;
      default:
        // Any other mode sends nothing to any box.
        SDK_LOGT_WARN(kTag, "unkonw projeciton mode");
        break;
    }
  }
}

void BoxChannels::SendStopRequests(int link_num) {
  for (int i = 0; i < link_num && i < kMaxBoxes; ++i) {
    SDK_LOGT_INFO(kTag, "send sendStopProjectionRequest when stopProjection index: %d", i);
    channels_[i]->sendStopProjectionRequest();
  }
}

void BoxChannels::SendHeartBeats(int link_num, const std::string& self_ip) {
  for (int i = 0; i < link_num && i < kMaxBoxes; ++i) channels_[i]->sendHeartBeat(self_ip);
}

void BoxChannels::DisconnectAll() {
  // Unlike the sends, this covers every channel, however many boxes the projection used.
  for (auto* channel : channels_) channel->disConnect();
}

void BoxChannels::ClearAddresses() {
  for (auto& ip : server_ips_) ip.clear();
}
