// CursorChannel: the cursor side channel of a desktop stream. Keeps the last accepted cursor
// image (RGBA, premultiplied) and sends the boxes an image message when the shape changed and a
// 28-byte position message when the pointer moved (see cursor_header.h); nothing while the
// cursor rests.
//
// The image and compression buffers and the header live as long as the channel (the capture
// proxy keeps one for its whole life); transports and the monitor are set per stream.
//
// Without a monitor (a screen source that brings the cursor with its pictures), the screen size
// the positions are in comes from SetScreenSize.
//
// Threads: OnMouseCursor, OnMouseCursorPosition and SetScreenSize run on the thread that sends
// the cursor (the cursor thread, or the screen capture thread); SetStream and ClearStream on
// the proxy's thread while that thread is not running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/mouse_cursor_monitor.h"
#include "virtual_camera/cursor_header.h"

namespace engine {
class Transport;
}

class CursorChannel {
 public:
  static constexpr size_t kMaxImageBytes = 9216;
  static constexpr int kMaxBoxes = 2;

  CursorChannel();

  // The stream's cursor transports (in box order, null entries skipped) and monitor; not owned.
  void SetStream(engine::Transport* const transports[kMaxBoxes], MouseCursorMonitor* monitor);
  void ClearStream();

  void OnMouseCursor(std::unique_ptr<MouseCursor> cursor);
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state, const DesktopVector& position);
  void SetScreenSize(int32_t width, int32_t height);

  const CursorHeader& header() const { return header_; }
  int image_size() const { return image_size_; }

 private:
  void SendToAll(const uint8_t* data, size_t length);

  engine::Transport* transports_[kMaxBoxes] = {nullptr, nullptr};
  MouseCursorMonitor* monitor_ = nullptr;
  uint8_t pixels_[kMaxImageBytes];
  uint8_t compressed_[kMaxImageBytes];
  CursorHeader header_;
  int image_size_ = 0;
};

// Copies width x height pixels from B, G, R, A order to R, G, B, A order (rows of width * 4 bytes
// in both). 0, or -1 when a buffer is null.
int bgra2rgba(unsigned char* dst, const unsigned char* src, int width, int height);
