// ControlConnection: one TCP connection accepted by the box's projection server. It tells the
// PC's reconnect probe (the six bytes "hello\0" at the start of a connection) from control
// frames, reassembles frames with the codec's PacketParser, decodes them, and queues what the
// box sends until the socket takes it.
//
// A framing error, a frame that does not decode, a read error or the PC's close ends the
// connection: OnReadable answers false and close_reason() says why. The server then deletes it.
//
// Threads: the server's thread only. The handler is called from inside OnReadable.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "mmpcommon/mmp_gpb.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

class ControlConnection : public IPacketParserSink {
 public:
  class Handler {
   public:
    virtual void OnProbe(ControlConnection* connection) = 0;
    // One decoded frame; `message` lives only during the call.
    virtual void OnMessage(ControlConnection* connection, const mmp::MmpHead& head,
                           const google::protobuf::Message& message) = 0;

   protected:
    virtual ~Handler() = default;
  };

  // Takes over `fd` (non-blocking) and closes it in the destructor. `handler` must outlive it.
  ControlConnection(int fd, int id, const sockaddr_in& peer, const sockaddr_in& local,
                    Handler* handler);
  ~ControlConnection() override;
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  // Reads everything the socket holds. False: the connection is over.
  bool OnReadable();
  // Writes what is queued. False: the connection is over.
  bool OnWritable();
  // Encodes and queues one frame, writing at once what the socket takes. False when the message
  // does not encode or the connection is over (the PC stopped reading, or a send error).
  bool Send(uint32_t type, const google::protobuf::Message& message);
  // Queues raw bytes the same way (a faulty box's garbage). False when the connection is over.
  bool SendBytes(const std::string& bytes);

  bool wants_write() const { return !out_.empty(); }
  bool over() const { return over_; }
  const std::string& close_reason() const { return close_reason_; }
  int fd() const { return fd_; }
  int id() const { return id_; }
  const sockaddr_in& peer() const { return peer_; }
  // The PC's address, as "a.b.c.d" and "a.b.c.d:port", and the box's own on this connection.
  const std::string& peer_ip() const { return peer_ip_; }
  const std::string& peer_text() const { return peer_text_; }
  const std::string& local_ip() const { return local_ip_; }

 private:
  void on_recv_packet(const char* frame, int length) override;
  void on_pars_error(int error) override;
  void TakeBytes(const char* data, size_t length);
  void End(const std::string& reason);

  int fd_;
  const int id_;
  const sockaddr_in peer_;
  const std::string peer_ip_;
  const std::string peer_text_;
  const std::string local_ip_;
  Handler* handler_;  // not owned
  bool prefix_decided_ = false;  // the first bytes were checked against the probe's
  std::string prefix_;           // first bytes held until then
  bool over_ = false;
  std::string close_reason_;
  std::string out_;  // encoded frames the socket has not taken yet
  PacketParser parser_;
};
