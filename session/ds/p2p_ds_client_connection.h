// P2PDsClientConnection: one control connection to a box. Wraps a reconnecting TcpClient, encodes
// outgoing messages into frames, decodes incoming frames and reports both the connection state and
// each decoded message to its channel through two signals.
//
// Threads: everything on the session's network thread, which owns the TCP client's socket; the
// signals are emitted there. The TCP client is created by connect() on that thread.
//
// Ownership: the channel owns the connection; the connection owns its TCP client, from connect()
// to close(). close() may run inside one of the client's own signals, so the client is deleted
// once the current dispatch has returned.
#pragma once

#include <cstdint>
#include <string>

#include "mmpcommon/os_tcp_client.h"
#include "mmpcommon/signal_slot.h"
#include "mmpcommon/socket_address.h"
#include "mmpcommon/thread.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace mmp {
class MmpHead;
}  // namespace mmp

class P2PDsClientConnection : public SlotHolder {
 public:
  P2PDsClientConnection(const std::string& host, int port);
  ~P2PDsClientConnection() override;
  P2PDsClientConnection(const P2PDsClientConnection&) = delete;
  P2PDsClientConnection& operator=(const P2PDsClientConnection&) = delete;

  // Creates the TCP client and starts connecting: 0 under way (the state signal follows), -1 on
  // an immediate failure.
  int connect();
  // Closes the TCP client (reason 0, no signal) and lets it go. Always 0.
  int close();
  // Encodes and sends one message: 0 sent, -1 not encoded, not connected or not sent.
  int sendMessage(uint32_t msg_type, const google::protobuf::Message* msg);
  int sendBuffer(int msg_type, const char* data, unsigned length);

  // Re-establishment loop of the TCP client made by the next connect() (tests shorten it).
  void set_reconnect_policy(const TcpClient::ReconnectPolicy& policy) { policy_ = policy; }

  // (true, 0) when the connection is established, (false, close code) when it closes.
  Signal<bool, int> ConnectStateChanged;
  // One decoded frame; both pointers are valid only during the call.
  Signal<const mmp::MmpHead*, google::protobuf::Message*> MessageReceived;

  // TCP client handlers.
  void on_client_connect(TcpClient* client);
  void on_client_close(TcpClient* client, int code);
  void on_client_read_packet(TcpClient* client, const char* frame, unsigned length);

 private:
  TcpClient* tcp_client_ = nullptr;
  Thread* network_thread_ = nullptr;  // the thread connect() ran on
  SocketAddress remote_;
  TcpClient::ReconnectPolicy policy_;
};
