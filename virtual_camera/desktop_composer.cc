#include "virtual_camera/desktop_composer.h"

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

DesktopFrame* DesktopComposer::Capture() {
  if (draw_cursor_ && cursor_monitor_) cursor_monitor_->Capture();
  DesktopFrame* frame = capturer_.Capture();
  if (!frame) return nullptr;
  if (draw_cursor_ && cursor_ && cursor_state_ == MouseCursorMonitor::INSIDE) {
    blender_.Blend(frame, *cursor_, cursor_position_);
  }
  return frame;
}

void DesktopComposer::Release(DesktopFrame* frame) {
  blender_.Restore(frame);
}

void DesktopComposer::OnMouseCursor(std::unique_ptr<MouseCursor> cursor) {
  cursor_ = std::move(cursor);
}

void DesktopComposer::OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                                            const DesktopVector& position) {
  cursor_state_ = state;
  cursor_position_ = position;
}
