// P2PDsClientChannel: the engine's handle on one box. Opens and closes the TCP control connection
// to the box's projection server, turns each request into a protocol message and sends it framed,
// and turns what the box sends back into calls on its P2PDsChannelSink (the engine).
//
// Threads: every operation, every handler and every sink call on the session's network thread
// (the engine runs its interface-thread operations there too, posting them and waiting).
//
// Ownership: the engine owns its two channels; a channel owns at most one connection, from
// connect() to disConnect(). The sink is not owned and outlives the channel.
#pragma once

#include <string>

#include "mmpcommon/os_tcp_client.h"
#include "mmpcommon/signal_slot.h"
#include "mmpcommon/thread.h"

class P2PDsClientConnection;

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace mmp {
class MmpHead;
}  // namespace mmp

// What a channel reports, each with the box's address first (network thread).
class P2PDsChannelSink {
 public:
  // The control connection is established.
  virtual void onDsConnect(const std::string& server_ip) = 0;
  // The control connection closed, or the box asked to stop.
  virtual void onStopProjection(const std::string& server_ip) = 0;
  virtual void onAcceptProjection(const std::string& server_ip, const std::string& version) = 0;
  virtual void onRejectProjection(const std::string& server_ip, int reject_reason) = 0;
  virtual void onPeerBusy(const std::string& server_ip) = 0;
  virtual void onNoStreamProjectionCommandResponse(const std::string& server_ip, int command_id,
                                                   int command) = 0;
  virtual void onRecvHeartBeat(const std::string& server_ip) = 0;

 protected:
  ~P2PDsChannelSink() = default;
};

class P2PDsClientChannel : public SlotHolder {
 public:
  // The box's projection server (projection and conference alike).
  static constexpr int kServerPort = 11222;
  // The boxes' media port announced in StartProjectionRequest.
  static constexpr int kSelfPort = 11111;

  explicit P2PDsClientChannel(P2PDsChannelSink* engine);
  ~P2PDsClientChannel() override;
  P2PDsClientChannel(const P2PDsClientChannel&) = delete;
  P2PDsClientChannel& operator=(const P2PDsClientChannel&) = delete;

  // Starts connecting to the box (a connection still held is closed first): 0 under way, -1 on
  // an immediate failure. The outcome arrives as onDsConnect or onStopProjection.
  int connect(const std::string& server_ip, int port);
  // Closes and lets go of the connection; no notice follows. Always 0.
  int disConnect();

  // Each returns 0 when the message went out, -1 without a connection or when it was not sent.
  int sendStartProjectionRequest(const std::string& version, int render_layout);
  int sendStartProjectionRequestInNoStreamMode(const std::string& version,
                                               const std::string& file_url,
                                               const std::string& file_suffix);
  int sendStopProjectionRequest();
  int sendHeartBeat(const std::string& self_ip);
  int sendNoStreamProjectionCommand(int command_id, int command);
  int sendStartConferenceRequest(const std::string& peer_id, const std::string& phone_number_1,
                                 const std::string& phone_number_2);
  int sendStopConferenceRequest();

  const std::string& server_ip() const { return server_ip_; }
  int port() const { return port_; }
  bool has_connection() const { return connection_ != nullptr; }

  void set_reconnect_policy(const TcpClient::ReconnectPolicy& policy) { policy_ = policy; }

  // Connection handlers.
  void onConnect(bool connected, int code);
  void onReceiveMessage(const mmp::MmpHead* head, google::protobuf::Message* msg);

 private:
  int send(uint32_t msg_type, const google::protobuf::Message& msg);
  void onStartProjectionResponse(const google::protobuf::Message& msg);

  P2PDsChannelSink* engine_;
  P2PDsClientConnection* connection_ = nullptr;
  Thread* network_thread_ = nullptr;  // the thread connect() ran on
  std::string server_ip_;
  int port_ = 0;
  TcpClient::ReconnectPolicy policy_;
};
