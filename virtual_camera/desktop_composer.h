// DesktopComposer: one pass of the screen capture loop. Takes the screen's picture from its
// capturer (X11 or the ScreenCast portal, the composer does not care which) and, when the cursor
// is to be drawn into the video, blends the current cursor in at its hotspot (only while the
// pointer is on the screen); Release takes the cursor out again, because the capturer reuses
// its picture buffer. A picture lent only for reading (the portal's) is left as it is and gets
// the cursor as its patch (DesktopFrame::patch). A cursor that moved or changed shape counts as
// a change of the screen: its old and new rectangles are added to the picture's changed
// rectangles.
//
// The cursor comes from where the capturer says: the X cursor monitor (X11), the capturer's
// metadata (drawn in, or handed to the cursor sink for a box that draws it), or nowhere because
// the pictures have it already.
//
// Who owns what: the composer owns its capturer and cursor monitor; the cursor sink is not
// owned and must outlive the composer.
//
// Threads: built, used and destroyed on the screen capture thread.
#pragma once

#include <memory>

#include "platform/mouse_cursor_monitor.h"
#include "platform/screen_capturer.h"
#include "virtual_camera/cursor_blender.h"
#include "virtual_camera/cursor_sink.h"

class DesktopComposer : public MouseCursorMonitor::Callback {
 public:
  // `display_name` (null: $DISPLAY) is the X display of the cursor monitor. `cursor_sink`
  // (may be null) takes the capturer's cursor metadata when the cursor is not drawn in.
  DesktopComposer(bool draw_cursor, std::unique_ptr<ScreenCapturer> capturer,
                  const char* display_name, CursorSink* cursor_sink = nullptr);
  ~DesktopComposer() override;

  // Opens the capturer and, when drawing the cursor from the X server, its cursor monitor.
  // False when the screen cannot be opened (every Capture then answers null).
  bool Start();

  // Asks the cursor monitor (when drawing the cursor) and reads the server's damage reports;
  // true when the next picture may differ from the last one.
  bool Poll();
  // Sleeps until the screen's source or the cursor monitor sends something (a damage report, a
  // new picture, pointer motion, a new cursor shape) or `timeout_ms` passed; false when nothing
  // came. After a quiet
  // wait the next Poll reads no socket (there is nothing to read), so an idle pass costs this
  // one system call, plus a pointer query now and then when the cursor is drawn in.
  bool WaitForChange(int timeout_ms);
  // Grabs one picture with the cursor composed in; null when the grab failed. The picture stays
  // valid until Release; its `updated` rectangles include the cursor's old and new places when
  // the drawn cursor changed.
  DesktopFrame* Capture();
  // Puts back the pixels the cursor covered and gives the picture back to the capturer.
  void Release(DesktopFrame* frame);

  ScreenCapturer* capturer() { return capturer_.get(); }
  MouseCursorMonitor* cursor_monitor() { return cursor_monitor_.get(); }

  // MouseCursorMonitor::Callback
  void OnMouseCursor(std::unique_ptr<MouseCursor> cursor) override;
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                             const DesktopVector& position) override;

 private:
  // Hands the capturer's cursor news to where they go.
  void TakeCursor(const DesktopFrame* frame);

  const bool draw_cursor_;
  const char* display_name_;
  std::unique_ptr<ScreenCapturer> capturer_;
  CursorSink* cursor_sink_;
  DesktopVector sink_size_;  // the picture size the sink was last told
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
