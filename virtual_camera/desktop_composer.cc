/*
 * Runs one pass of the screen capture loop. Start opens the capturer and, when the cursor is drawn
 * from the X server, a cursor monitor. WaitForChange sleeps on their sockets, and Poll reads what
 * came and says whether a new picture is worth taking. Capture grabs the picture, blends the
 * cursor in and adds the cursor's old and new rectangles to the changed areas, and Release
 * restores the covered pixels. polled_ and quiet_ carry state from Poll and WaitForChange into the
 * next call; if Poll was skipped, Capture asks the monitor itself.
 */
#include "virtual_camera/desktop_composer.h"

#include <poll.h>

DesktopComposer::DesktopComposer(bool draw_cursor, std::unique_ptr<ScreenCapturer> capturer,
                                 const char* display_name, CursorSink* cursor_sink)
    : draw_cursor_(draw_cursor),
      display_name_(display_name),
      capturer_(std::move(capturer)),
      cursor_sink_(cursor_sink) {}

DesktopComposer::~DesktopComposer() = default;

bool DesktopComposer::Start() {
  if (!capturer_ || !capturer_->Init()) return false;
  if (draw_cursor_ && capturer_->cursor_supply() == ScreenCapturer::CursorSupply::kCursorMonitor) {
    cursor_monitor_ = MouseCursorMonitor::CreateForScreen(display_name_);
    // A failed CreateForScreen is tolerated; the pictures then go without a drawn cursor.
    if (cursor_monitor_) cursor_monitor_->Init(this, MouseCursorMonitor::SHAPE_AND_POSITION);
  }
  return true;
}

bool DesktopComposer::Poll() {
  // A quiet wait just before means both sockets are empty, so this pass reads neither.
  const bool read_socket = !quiet_;
  quiet_ = false;
  if (draw_cursor_ && cursor_monitor_) cursor_monitor_->Capture(read_socket);
  polled_ = true;
  const bool screen = capturer_->ScreenChanged(read_socket);
  TakeCursor(nullptr);
  // cursor_changed_ may have been set by the monitor callbacks just above, or by a failed grab.
  return screen || cursor_changed_;
}

bool DesktopComposer::WaitForChange(int timeout_ms) {
  quiet_ = false;
  MouseCursorMonitor* monitor = draw_cursor_ ? cursor_monitor_.get() : nullptr;
  // Events already read off a socket into a queue would not wake poll, so they are checked first.
  if (capturer_->events_queued() || (monitor && monitor->events_queued())) return true;
  pollfd fds[2];
  nfds_t count = 0;
  const int screen_fd = capturer_->wait_fd();
  if (screen_fd < 0) return true;  // no connection: Poll finds out
  fds[count++] = pollfd{screen_fd, POLLIN, 0};
  if (monitor) fds[count++] = pollfd{monitor->connection_fd(), POLLIN, 0};
  // A non-positive timeout polls without blocking; an error (-1) also counts as a change, so that
  // Poll can find out what happened.
  if (poll(fds, count, timeout_ms > 0 ? timeout_ms : 0) != 0) return true;
  quiet_ = true;
  return false;
}

DesktopFrame* DesktopComposer::Capture() {
  if (!polled_ && draw_cursor_ && cursor_monitor_) cursor_monitor_->Capture();
  polled_ = false;
  DesktopFrame* frame = capturer_->Capture();
  if (frame) TakeCursor(frame);
  // A failed grab forgets where the cursor was drawn and marks it changed, so the next good
  // picture reports the cursor's area as updated.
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
  // If the cursor moved from rectangle A to B, both A (to erase it) and B are added; a cursor
  // unchanged in the same place adds nothing.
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
  capturer_->Release();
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

void DesktopComposer::TakeCursor(const DesktopFrame* frame) {
  // Only capturers that supply the cursor as metadata need this; with the X monitor, or a cursor
  // already in the picture, there is nothing to take.
  if (capturer_->cursor_supply() != ScreenCapturer::CursorSupply::kMetadata) return;
  if (draw_cursor_) {
    capturer_->TakeCursor(this);
    return;
  }
  // Positions mean nothing to the box before it knows the picture's size.
  if (!cursor_sink_ || (!frame && sink_size_.x == 0)) return;
  // The box places the cursor within the picture's size, which it hears before the position.
  if (frame && (frame->width != sink_size_.x || frame->height != sink_size_.y)) {
    sink_size_ = DesktopVector{frame->width, frame->height};
    cursor_sink_->OnScreenSize(frame->width, frame->height);
  }
  // When called from Poll with a null frame, positions go to the sink only after an earlier
  // Capture has sent a size.
  capturer_->TakeCursor(cursor_sink_);
}
