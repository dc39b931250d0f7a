// DesktopComposer: one pass of the screen capture loop. Grabs the primary monitor and, when the
// cursor is to be drawn into the video, blends the current cursor in at its hotspot (only while
// the pointer is on the primary monitor); Release takes the cursor out again, because the
// capturer reuses its picture buffer. A cursor that moved or changed shape counts as a change
// of the screen: its old and new rectangles are added to the picture's changed rectangles.
//
// Threads: built, used and destroyed on the screen capture thread.
#pragma once

#include <memory>

#include "platform/mouse_cursor_monitor.h"
#include "platform/x11_screen_capturer.h"
#include "virtual_camera/cursor_blender.h"

class DesktopComposer : public MouseCursorMonitor::Callback {
 public:
  // `display_name` null: $DISPLAY.
  DesktopComposer(bool draw_cursor, const char* display_name);
  ~DesktopComposer() override;

  // Opens the capturer and, when drawing the cursor, its cursor monitor. False when the screen
  // cannot be opened (every Capture then answers null).
  bool Start();

  // Asks the cursor monitor (when drawing the cursor) and reads the server's damage reports;
  // true when the next picture may differ from the last one.
  bool Poll();
  // Sleeps until the X server sends something on either connection (a damage report, pointer
  // motion, a new cursor shape) or `timeout_ms` passed; false when nothing came. After a quiet
  // wait the next Poll reads no socket (there is nothing to read), so an idle pass costs this
  // one system call, plus a pointer query now and then when the cursor is drawn in.
  bool WaitForChange(int timeout_ms);
  // Grabs one picture with the cursor composed in; null when the grab failed. The picture stays
  // valid until Release; its `updated` rectangles include the cursor's old and new places when
  // the drawn cursor changed.
  DesktopFrame* Capture();
  // Puts back the pixels the cursor covered.
  void Release(DesktopFrame* frame);

  X11ScreenCapturer* capturer() { return &capturer_; }
  MouseCursorMonitor* cursor_monitor() { return cursor_monitor_.get(); }

  // MouseCursorMonitor::Callback
  void OnMouseCursor(std::unique_ptr<MouseCursor> cursor) override;
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                             const DesktopVector& position) override;

 private:
  const bool draw_cursor_;
  const char* display_name_;
  X11ScreenCapturer capturer_;
  std::unique_ptr<MouseCursorMonitor> cursor_monitor_;
  std::unique_ptr<MouseCursor> cursor_;
  MouseCursorMonitor::CursorState cursor_state_ = MouseCursorMonitor::OUTSIDE;
  DesktopVector cursor_position_;
  CursorBlender blender_;
  bool polled_ = false;        // Poll asked the cursor monitor for the coming Capture
  bool quiet_ = false;         // the last wait found both connections silent
  bool cursor_changed_ = true; // since the last picture
  DesktopRect drawn_rect_;     // where the last picture has the cursor (empty: nowhere)
};
