// ControlClient: the PC's end of a control connection, for tests of the box. It connects to
// the box's control port, sends frames made with the codec, and collects the frames the box
// sends back (decoded), with bounded waits.
//
// Threads: the test's thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "mmpcommon/mmp_gpb.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

struct ReceivedFrame {
  uint32_t type = 0;
  std::unique_ptr<google::protobuf::Message> message;
};

class ControlClient : public IPacketParserSink {
 public:
  ControlClient();
  ~ControlClient() override;
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Connects from `source` (an address of this machine) when given, as another PC would.
  bool Connect(const std::string& address, uint16_t port, const std::string& source = "");
  bool Send(uint32_t type, const google::protobuf::Message& message);
  bool SendBytes(const std::string& bytes);
  void Close();

  // Waits up to `timeout_ms` for the next frame of `type` (frames of other types before it are
  // dropped). Null when none came or the box closed the connection.
  std::unique_ptr<google::protobuf::Message> WaitFrame(uint32_t type, int timeout_ms);
  // Frames received and not yet taken, after reading what has arrived now.
  size_t Pending();
  // Waits up to `timeout_ms` for the box to close the connection.
  bool WaitClosed(int timeout_ms);

 private:
  // Reads what has arrived, waiting up to `timeout_ms` for the first bytes. False once closed.
  bool ReadSome(int timeout_ms);
  void on_recv_packet(const char* frame, int length) override;
  void on_pars_error(int error) override;

  int fd_ = -1;
  bool closed_ = false;
  std::deque<ReceivedFrame> frames_;
  std::unique_ptr<PacketParser> parser_;
};
