#include "virtual_camera/desktop_composer.h"

#include <poll.h>

DesktopComposer::DesktopComposer(bool draw_cursor, const char* display_name)
    : draw_cursor_(draw_cursor), display_name_(display_name) {}

DesktopComposer::~DesktopComposer() = default;

bool DesktopComposer::Start() {
  if (!capturer_.Init(display_name_)) return false;
  if (draw_cursor_) {
    cursor_monitor_ = MouseCursorMonitor::CreateForScreen(display_name_);
    if (cursor_monitor_) cursor_monitor_->Init(this, MouseCursorMonitor::SHAPE_AND_POSITION);
  }
  return true;
}

bool DesktopComposer::Poll() {
  const bool read_socket = !quiet_;
  quiet_ = false;
  if (draw_cursor_ && cursor_monitor_) cursor_monitor_->Capture(read_socket);
  polled_ = true;
  const bool screen = capturer_.ScreenChanged(read_socket);
  return screen || cursor_changed_;
}

bool DesktopComposer::WaitForChange(int timeout_ms) {
  quiet_ = false;
  MouseCursorMonitor* monitor = draw_cursor_ ? cursor_monitor_.get() : nullptr;
  if (capturer_.events_queued() || (monitor && monitor->events_queued())) return true;
  pollfd fds[2];
  nfds_t count = 0;
  const int screen_fd = capturer_.connection_fd();
  if (screen_fd < 0) return true;  // no connection: Poll finds out
  fds[count++] = pollfd{screen_fd, POLLIN, 0};
  if (monitor) fds[count++] = pollfd{monitor->connection_fd(), POLLIN, 0};
  if (poll(fds, count, timeout_ms > 0 ? timeout_ms : 0) != 0) return true;
  quiet_ = true;
  return false;
}

DesktopFrame* DesktopComposer::Capture() {
  if (!polled_ && draw_cursor_ && cursor_monitor_) cursor_monitor_->Capture();
  polled_ = false;
  DesktopFrame* frame = capturer_.Capture();
  if (!frame) {
    drawn_rect_ = DesktopRect{};
    cursor_changed_ = true;
    return nullptr;
  }
  DesktopRect drawn;
  if (draw_cursor_ && cursor_ && cursor_state_ == MouseCursorMonitor::INSIDE &&
      blender_.Blend(frame, *cursor_, cursor_position_)) {
    drawn = blender_.saved_rect();
  }
  if (cursor_changed_ || drawn != drawn_rect_) {
    if (!drawn_rect_.IsEmpty()) frame->updated.push_back(drawn_rect_);
    if (!drawn.IsEmpty()) frame->updated.push_back(drawn);
  }
  drawn_rect_ = drawn;
  cursor_changed_ = false;
  return frame;
}

void DesktopComposer::Release(DesktopFrame* frame) {
  blender_.Restore(frame);
}

void DesktopComposer::OnMouseCursor(std::unique_ptr<MouseCursor> cursor) {
  cursor_ = std::move(cursor);
  cursor_changed_ = true;
}

void DesktopComposer::OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                                            const DesktopVector& position) {
  if (state != cursor_state_ || position != cursor_position_) cursor_changed_ = true;
  cursor_state_ = state;
  cursor_position_ = position;
}
