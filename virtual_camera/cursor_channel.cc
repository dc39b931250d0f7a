/*
 * Sends cursor updates to up to two boxes. OnMouseCursor converts a new shape to RGBA in pixels_
 * and sets header_.changed. The next OnMouseCursorPosition then sends the header with the
 * zlib-compressed image; otherwise it sends only the 28-byte header, and only when the position
 * changed. SetStream must precede sending for any box to receive it.
 */
#include "virtual_camera/cursor_channel.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "engine/video_engine/transport.h"
#include "mmpcommon/sdk_log.h"

int bgra2rgba(unsigned char* dst, const unsigned char* src, int width, int height) {
  if (!dst || !src) {
    SDK_LOG_ERR("invalid dst:%p or src:%p!", static_cast<void*>(dst),
                static_cast<const void*>(src));
    return -1;
  }
  // The count is taken in 64 bits so that width * height cannot wrap.
  int64_t count = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < count; ++i) {
    dst[i * 4 + 0] = src[i * 4 + 2];
    dst[i * 4 + 1] = src[i * 4 + 1];
    dst[i * 4 + 2] = src[i * 4 + 0];
    dst[i * 4 + 3] = src[i * 4 + 3];
  }
  return 0;
}

CursorChannel::CursorChannel() {
  std::memset(pixels_, 0, sizeof(pixels_));
  std::memset(compressed_, 0, sizeof(compressed_));
}

void CursorChannel::SetStream(engine::Transport* const transports[kMaxBoxes],
                              MouseCursorMonitor* monitor) {
  for (int i = 0; i < kMaxBoxes; ++i) transports_[i] = transports[i];
  monitor_ = monitor;
}

void CursorChannel::ClearStream() {
  for (auto& transport : transports_) transport = nullptr;
  monitor_ = nullptr;
}

void CursorChannel::SetScreenSize(int32_t width, int32_t height) {
  header_.screen_width = width;
  header_.screen_height = height;
}

void CursorChannel::OnMouseCursor(std::unique_ptr<MouseCursor> cursor) {
  if (!cursor) return;
  // In 64 bits: a hostile or broken size must not wrap below the limit.
  int64_t size = static_cast<int64_t>(cursor->width) * cursor->height * 4;
  // The 9216-byte limit holds, for example, a 48 x 48 cursor at 4 bytes a pixel.
  if (size > static_cast<int64_t>(kMaxImageBytes) || cursor->width < 0 || cursor->height < 0 ||
      cursor->pixels.size() < static_cast<size_t>(size)) {
    SDK_LOG_ERR("ERROR in OnMouseCursor, too big cursor");
    return;
  }
  bgra2rgba(pixels_, cursor->pixels.data(), cursor->width, cursor->height);
  image_size_ = static_cast<int>(size);
  header_.cursor_width = cursor->width;
  header_.cursor_height = cursor->height;
  header_.changed = 1;
}

void CursorChannel::OnMouseCursorPosition(MouseCursorMonitor::CursorState /*state*/,
                                          const DesktopVector& position) {
  // A shape change always sends, even at the same position.
  if (!header_.changed && position.x == header_.x && position.y == header_.y) return;
  if (monitor_) {
    // With a monitor, the primary screen's size replaces any SetScreenSize values on every send.
    DesktopRect primary = monitor_->GetPrimaryRect();
    header_.screen_width = primary.width;
    header_.screen_height = primary.height;
  }
  header_.x = position.x;
  header_.y = position.y;

  if (header_.changed) {
    uLongf compressed_length = sizeof(compressed_);
    // The output can hold only kMaxImageBytes. If compression fails, nothing is sent and changed
    // stays 1, so the next position tries again.
    if (compress(compressed_, &compressed_length, pixels_, static_cast<uLong>(image_size_)) !=
        Z_OK) {
      SDK_LOG_ERR("ERROR in OnMouseCursorPosition, zlib encode failed!");
      return;
    }
    std::vector<uint8_t> datagram(CursorHeader::kSize + compressed_length);
    header_.Write(datagram.data());
    std::memcpy(datagram.data() + CursorHeader::kSize, compressed_, compressed_length);
    SendToAll(datagram.data(), datagram.size());
    // changed is cleared only once the image has gone out.
    header_.changed = 0;
    return;
  }
  uint8_t message[CursorHeader::kSize];
  header_.Write(message);
  SendToAll(message, sizeof(message));
}

void CursorChannel::SendToAll(const uint8_t* data, size_t length) {
  // A box that cannot be reached does not keep the other from its cursor.
  for (engine::Transport* transport : transports_) {
    // The result of SendPacket is not checked, so each transport gets the message regardless of
    // the other.
    if (transport) transport->SendPacket(0, data, length);
  }
}
