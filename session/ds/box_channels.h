// BoxChannels: the engine's two control channels and the boxes' addresses. Channel i serves box i
// of a projection; the first also serves a conference. This is where the engine's requests fan
// out to the boxes of a projection: connecting them, the start requests of either mode, the stop
// requests and the heartbeats.
//
// Threads: the session's network thread only.
//
// Ownership: owns both channels; the sink (the engine) is not owned.
#pragma once

#include <string>

#include "mmpcommon/os_tcp_client.h"
#include "session/ds/p2p_ds_client_channel.h"
#include "session/ds/p2p_ds_client_settings.h"

class BoxChannels {
 public:
  static constexpr int kMaxBoxes = 2;

  BoxChannels(P2PDsChannelSink* engine, const TcpClient::ReconnectPolicy& reconnect);
  ~BoxChannels();
  BoxChannels(const BoxChannels&) = delete;
  BoxChannels& operator=(const BoxChannels&) = delete;

  // Turns each of the first link_num entries into an address (a link code through the PC's own
  // address, or the entry itself when the settings say so), keeps it as the box's address and
  // connects its channel. Stops at the first box without an address or whose connect fails.
  void ConnectBoxes(const P2PDsClientSettings& settings);
  // Sends each box below link_num the start request of the settings' mode.
  void SendStartRequests(const P2PDsClientSettings& settings, const char* version);
  void SendStopRequests(int link_num);
  // One heartbeat to each box below link_num, all carrying `self_ip`.
  void SendHeartBeats(int link_num, const std::string& self_ip);
  void DisconnectAll();
  void ClearAddresses();

  P2PDsClientChannel* channel(int i) { return channels_[i]; }
  // The boxes' addresses, in box order (empty when not set).
  const std::string* server_ips() const { return server_ips_; }

 private:
  P2PDsClientChannel* channels_[kMaxBoxes];
  std::string server_ips_[kMaxBoxes];
};
