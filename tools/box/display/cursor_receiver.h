// CursorReceiver: the box's side of the cursor channel. It binds UDP port 37519 (by default) of
// the box's address, reads every datagram on a thread of its own, and keeps the latest cursor:
// image, position and the PC's screen size. A datagram that does not parse is counted and
// dropped, the cursor stays as it was. Only datagrams from the PC are taken once its address is
// known (SetPc); before that, any sender's.
//
// Ownership: the owner creates, starts, stops and deletes it; Stop (or the destructor) joins the
// thread. The log must outlive the receiver.
// Threads: Start, Stop on the owner's thread; everything else from any thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/box/display/cursor_datagram.h"
#include "tools/box/udp_socket.h"

class BoxEventLog;

struct CursorState {
  bool have_image = false;
  bool have_position = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  int image_width = 0;
  int image_height = 0;
  std::vector<uint8_t> rgba;  // image_width x image_height, premultiplied RGBA
  // Counters.
  int64_t images = 0;
  int64_t positions = 0;
  int64_t malformed = 0;
  int64_t foreign = 0;  // from another sender than the PC
  uint64_t version = 0;  // bumped by every change of image or position
};

class CursorReceiver {
 public:
  // `log` may be null (no event lines).
  explicit CursorReceiver(BoxEventLog* log);
  ~CursorReceiver();
  CursorReceiver(const CursorReceiver&) = delete;
  CursorReceiver& operator=(const CursorReceiver&) = delete;

  // Binds host:port (0: a free port) and starts the thread. 0, or -1 when the bind fails.
  int Start(const std::string& host, uint16_t port);
  void Stop();
  uint16_t port() const { return socket_.local_port(); }

  // Takes datagrams only from `pc` from now on ("" takes any sender's again).
  void SetPc(const std::string& pc);
  // Handles one datagram as if it had arrived from `from` (the thread's path; tests).
  void OnDatagram(const uint8_t* data, size_t length, const sockaddr_in& from);
  CursorState state() const;
  // Counters only, without copying the image.
  CursorState counters() const;

 private:
  void Run();

  BoxEventLog* log_;  // not owned
  UdpSocket socket_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  CursorDatagram datagram_;  // receive thread only
  mutable std::mutex lock_;
  CursorState state_;
  bool have_pc_ = false;
  in_addr pc_{};
};
