/*
 * Connects one box and translates between the engine and the wire. connect() makes a connection,
 * ties its state and message signals to onConnect and onReceiveMessage, and records the calling
 * thread; disConnect() unties them, closes the connection and has it deleted later on that thread.
 * Each request method builds a protobuf message, usually stamped with the PC's current address,
 * and hands it to send(), which fails with -1 when no connection is held. Incoming frames are
 * routed by message type to the sink, and start-projection responses are routed again by result
 * code.
 */
#include "session/ds/p2p_ds_client_channel.h"

#include "mmpcommon/log_escape.h"
#include "mmpcommon/mmp_gpb.h"
#include "mmpcommon/sdk_log.h"
#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_error_code.pb.h"
#include "session/ds/delete_soon.h"
#include "session/ds/link_code.h"
#include "session/ds/p2p_ds_client_connection.h"

namespace {

// The PC's address for the self_ip field, chosen afresh for each message; empty when there is none.
std::string SelfIp() {
  std::string ip;
  // On failure getLocalIp leaves the string empty, so the self_ip field goes out empty rather than
  // the request failing.
  getLocalIp(&ip);
  return ip;
}

}  // namespace

// The sink is not owned; it must outlive the channel, because every handler calls it.
P2PDsClientChannel::P2PDsClientChannel(P2PDsChannelSink* engine) : engine_(engine) {}

P2PDsClientChannel::~P2PDsClientChannel() {
  // Closing here unties the signals first, so destruction never reaches the sink.
  disConnect();
}

int P2PDsClientChannel::connect(const std::string& server_ip, int port) {
  SDK_LOG_INFO("connect ds server,addr=%s,port=%d", EscapeForLog(server_ip).c_str(), port);
  // The old connection is closed first, and that also clears server_ip_ and port_.
  if (connection_ != nullptr) disConnect();
  // DeleteSoon later disposes of connections on this thread, the one that dispatches their
  // signals.
  network_thread_ = Thread::Current();
  connection_ = new P2PDsClientConnection(server_ip, port);
  // The policy is copied now, so set_reconnect_policy only affects connections made after it.
  connection_->set_reconnect_policy(policy_);
  // Both slots are tied before connecting, so the first state signal cannot be missed.
  connection_->ConnectStateChanged.connect(this, &P2PDsClientChannel::onConnect);
  connection_->MessageReceived.connect(this, &P2PDsClientChannel::onReceiveMessage);
  if (connection_->connect() != 0) {
    SDK_LOG_ERR("connect ds server faild");
    return -1;
  }
  server_ip_ = server_ip;
  port_ = port;
  return 0;
}

int P2PDsClientChannel::disConnect() {
  SDK_LOG_INFO("disConnect ds server");
  if (connection_ != nullptr) {
    P2PDsClientConnection* connection = connection_;
    // connection_ is cleared before closing, so a send made during the close finds no connection
    // and returns -1.
    connection_ = nullptr;
    // Untying before close() is what makes "no notice follows" hold: a closing connection can no
    // longer reach onConnect.
    connection->ConnectStateChanged.disconnect(this);
    connection->MessageReceived.disconnect(this);
    connection->close();
    // The connection may be emitting the signal that brought us here.
    DeleteSoon(network_thread_, connection);
  }
  server_ip_.clear();
  port_ = 0;
  return 0;
}

int P2PDsClientChannel::send(uint32_t msg_type, const google::protobuf::Message& msg) {
  if (connection_ == nullptr) return -1;
  // Returns the connection's 0 or -1: -1 when the message cannot be encoded or sent.
  return connection_->sendMessage(msg_type, &msg);
}

int P2PDsClientChannel::sendStartProjectionRequest(const std::string& version,
                                                   int render_layout) {
  SDK_LOG_INFO("send start projection request to ds server %s", EscapeForLog(server_ip_).c_str());
  mmp::StartProjectionRequest request;
  request.set_self_ip(SelfIp());
  // The port is the fixed kSelfPort, whatever the box's control port is.
  request.set_self_port(kSelfPort);
  request.set_self_app_version(version);
  // Out-of-range layouts would fail the encoder; they are sent as the default.
  request.set_peer_render_layout(mmp::RenderLayout_IsValid(render_layout)
                                     ? static_cast<mmp::RenderLayout>(render_layout)
                                     : mmp::Render_Layout_Horizontal);
  return send(mmp::DS_START_PROJECTION_REQUEST, request);
}

int P2PDsClientChannel::sendStartProjectionRequestInNoStreamMode(const std::string& version,
                                                                 const std::string& file_url,
                                                                 const std::string& file_suffix) {
  SDK_LOG_INFO(
      "send start projection request int no stream mode to ds server %s, file_url = %s, "
      "file_suffix =%s",
      EscapeForLog(server_ip_).c_str(), EscapeForLog(RedactViewAddress(file_url)).c_str(),
      EscapeForLog(file_suffix).c_str());
  mmp::StartProjectionRequestInNoStreamMode request;
  request.set_self_ip(SelfIp());
  request.set_self_app_version(version);
  request.set_file_url(file_url);
  request.set_file_suffix(file_suffix);
  return send(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, request);
}

int P2PDsClientChannel::sendStopProjectionRequest() {
  SDK_LOG_INFO("send stop projection request to ds server %s", EscapeForLog(server_ip_).c_str());
  mmp::StopProjectionRequest request;
  request.set_self_ip(SelfIp());
  request.set_reason(mmp::NORMAL);
  return send(mmp::DS_STOP_PROJECTION_REQUEST, request);
}

int P2PDsClientChannel::sendHeartBeat(const std::string& self_ip) {
  SDK_LOG_INFO("send ds heart beat, server %s", EscapeForLog(server_ip_).c_str());
  mmp::ProjectionHeartBeat beat;
  // The heartbeat carries the address given by the caller, not one chosen here.
  beat.set_self_ip(self_ip);
  return send(mmp::DS_HEART_BEAT, beat);
}

int P2PDsClientChannel::sendNoStreamProjectionCommand(int command_id, int command) {
  mmp::NoStreamProjectionCommandRequest request;
  request.set_self_ip(SelfIp());
  request.set_command_id(command_id);
  // Only 0 means the previous page; any other value, 1 or -1 alike, means next.
  request.set_projection_command(command == 0 ? mmp::NoStreamProjectionCommand_Pre
                                              : mmp::NoStreamProjectionCommand_Next);
  return send(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, request);
}

int P2PDsClientChannel::sendStartConferenceRequest(const std::string& peer_id,
                                                   const std::string& phone_number_1,
                                                   const std::string& phone_number_2) {
  SDK_LOG_INFO("sendStartConferenceRequest peer_id=%s", EscapeForLog(peer_id).c_str());
  // Conference requests carry no self_ip.
  mmp::StartConferenceRequest request;
  request.set_peer_id(peer_id);
  request.set_phone_number_1(phone_number_1);
  request.set_phone_number_2(phone_number_2);
  return send(mmp::START_CONFERENCE_REQUEST, request);
}

int P2PDsClientChannel::sendStopConferenceRequest() {
  SDK_LOG_INFO("sendStopConferenceRequest");
  mmp::StopConferenceRequest request;
  return send(mmp::STOP_CONFERENCE_REQUEST, request);
}

void P2PDsClientChannel::onConnect(bool connected, int code) {
  // The engine may disconnect this channel from inside its handler: keep the address.
  const std::string server_ip = server_ip_;
  // A failed attempt and a lost connection both arrive as connected false; the close code is only
  // logged.
  if (connected) {
    SDK_LOG_INFO("ds server connect ok server %s", EscapeForLog(server_ip).c_str());
    engine_->onDsConnect(server_ip);
  } else {
    SDK_LOG_INFO("ds server disconnect , server %s code:%d", EscapeForLog(server_ip).c_str(), code);
    engine_->onStopProjection(server_ip);
  }
}

void P2PDsClientChannel::onReceiveMessage(const mmp::MmpHead* head,
                                          google::protobuf::Message* msg) {
  // Both pointers are null-checked because an undecodable frame reaches here without either.
  if (head == nullptr || msg == nullptr) {
    SDK_LOG_ERR("receive message from ds box , parse error");
    return;
  }
  // Copied for the same reason as in onConnect: the sink may disconnect this channel and clear
  // server_ip_.
  const std::string server_ip = server_ip_;
  switch (head->msg_type()) {
    case mmp::DS_START_PROJECTION_RESPONSE:
      onStartProjectionResponse(*msg);
      break;
    // A stop asked by the box is reported just as a closed connection is.
    case mmp::DS_STOP_PROJECTION_REQUEST:
      SDK_LOG_INFO("receive stop projection requset ,server %s", EscapeForLog(server_ip).c_str());
      engine_->onStopProjection(server_ip);
      break;
    case mmp::DS_HEART_BEAT: {
      SDK_LOG_INFO("receive ds heart beat, server %s", EscapeForLog(server_ip).c_str());
      // The cast relies on the decoder having built the message class that matches
      // head->msg_type().
      const auto& beat = static_cast<const mmp::ProjectionHeartBeat&>(*msg);
      // The sink gets the address the box wrote into the beat, not server_ip_.
      engine_->onRecvHeartBeat(beat.self_ip());
      break;
    }
    case mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE: {
      SDK_LOG_INFO("receive no stream projection command response, server server %s",
                   EscapeForLog(server_ip).c_str());
      const auto& response = static_cast<const mmp::NoStreamProjectionCommandResponse&>(*msg);
      engine_->onNoStreamProjectionCommandResponse(server_ip, response.command_id(),
                                                   response.projection_command());
      break;
    }
    default:
      // Any other type, the conference replies among them, is logged and dropped.
      SDK_LOG_ERR("unknown from ps message received");
      break;
  }
}

void P2PDsClientChannel::onStartProjectionResponse(const google::protobuf::Message& msg) {
  const std::string server_ip = server_ip_;
  const auto& response = static_cast<const mmp::StartProjectionResponse&>(msg);
  // Each branch passes the response's self_ip as the box address. For example, code PEER_BUSY
  // reaches onPeerBusy only; any unlisted code reaches no sink call.
  switch (response.code()) {
    case mmp::OK:
      engine_->onAcceptProjection(response.self_ip(), response.self_app_version());
      break;
    case mmp::PEER_BUSY:
      engine_->onPeerBusy(response.self_ip());
      break;
    case mmp::PEER_REJECT_CALL:
      engine_->onRejectProjection(response.self_ip(), response.reject_reason());
      break;
    default:
      SDK_LOG_WARN("unknown response, ignore the start projection request");
      break;
  }
  // Logged from the copy because a sink call above may have cleared server_ip_.
  SDK_LOG_INFO("receive start projection response, server %s", EscapeForLog(server_ip).c_str());
}
