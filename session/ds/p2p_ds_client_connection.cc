#include "session/ds/p2p_ds_client_connection.h"

#include <sys/socket.h>

#include "mmpcommon/mmp_gpb.h"
#include "mmpcommon/sdk_log.h"
#include "session/ds/delete_soon.h"

namespace {

// Ends the sending side and drops what the box sent that nobody will read any more (a heartbeat,
// a confirmation in flight). A socket closed with unread input is reset rather than closed in
// order, and a reset can make the box lose the last request sent to it, the stop request of a
// projection's end. The end of sending goes first, so the box has the request and the end of the
// stream even when more of its input arrives between this drain and the close.
void EndSendingAndDiscardUnread(TcpClient* client) {
  Socket* socket = client->socket();
  if (socket == nullptr || socket->GetState() != CS_CONNECTED) return;
  shutdown(socket->GetDescriptor(), SHUT_WR);
  char bytes[4096];
  for (int i = 0; i < 64 && socket->Recv(bytes, sizeof(bytes)) > 0; ++i) {
  }
}

}  // namespace

P2PDsClientConnection::P2PDsClientConnection(const std::string& host, int port)
    : remote_(host, port) {}

P2PDsClientConnection::~P2PDsClientConnection() {
  close();
}

int P2PDsClientConnection::connect() {
  close();
  network_thread_ = Thread::Current();
  tcp_client_ = new TcpClient();
  tcp_client_->set_reconnect_policy(policy_);
  tcp_client_->PacketReceived.connect(this, &P2PDsClientConnection::on_client_read_packet);
  tcp_client_->Connected.connect(this, &P2PDsClientConnection::on_client_connect);
  tcp_client_->Closed.connect(this, &P2PDsClientConnection::on_client_close);
  return tcp_client_->Connect(remote_) == 0 ? 0 : -1;
}

int P2PDsClientConnection::close() {
  if (tcp_client_ == nullptr) return 0;
  TcpClient* client = tcp_client_;
  tcp_client_ = nullptr;
  client->PacketReceived.disconnect(this);
  client->Connected.disconnect(this);
  client->Closed.disconnect(this);
  EndSendingAndDiscardUnread(client);
  client->Close(0);
  DeleteSoon(network_thread_, client);
  return 0;
}

int P2PDsClientConnection::sendMessage(uint32_t msg_type, const google::protobuf::Message* msg) {
  MsgEncoder encoder(msg_type, msg);
  if (encoder.result() != ME_OK) return -1;
  return sendBuffer(static_cast<int>(msg_type), encoder.buffer(),
                    static_cast<unsigned>(encoder.length()));
}

int P2PDsClientConnection::sendBuffer(int msg_type, const char* data, unsigned length) {
  if (tcp_client_ == nullptr) {
    SDK_LOG_ERR("sendBuffer failed,socket is null,msgtype=%d msglen=%d", msg_type,
                static_cast<int>(length));
    return -1;
  }
  const int sent = tcp_client_->SendData(data, static_cast<int>(length));
  if (sent > 0) return 0;
  SDK_LOG_ERR("sendBuffer failed,msgtype=%d msglen=%d,error_code=%d", msg_type,
              static_cast<int>(length), sent);
  return -1;
}

void P2PDsClientConnection::on_client_connect(TcpClient* client) {
  Socket* socket = client ? client->socket() : nullptr;
  const std::string remote = socket ? socket->GetRemoteAddress().ToString() : std::string();
  const std::string local = socket ? socket->GetLocalAddress().ToString() : std::string();
  SDK_LOG_INFO("ds server connection established,remote=%s local=%s", remote.c_str(),
               local.c_str());
  ConnectStateChanged.emit(true, 0);
}

void P2PDsClientConnection::on_client_close(TcpClient*, int code) {
  SDK_LOG_INFO("on_client_close");
  ConnectStateChanged.emit(false, code);
}

void P2PDsClientConnection::on_client_read_packet(TcpClient*, const char* frame,
                                                  unsigned length) {
  MsgDecoder decoder(frame, static_cast<int>(length));
  if (decoder.result() != ME_OK) {
    SDK_LOG_ERR("on_client_read_packet,parse msg failed,error=%s",
                MsgErrorName(decoder.result()).c_str());
    return;
  }
  MessageReceived.emit(&decoder.head(), decoder.message());
}
