// PortalScreenCapturer: the screen of a Wayland desktop, which lets programs see it only through
// the ScreenCast portal: the portal (ScreenCastPortal) asks the user once and hands over a
// PipeWire stream of one monitor, which PipeWireScreenStream receives. Pictures carry the
// desktop's damage as changed tiles; the cursor comes as metadata beside the pictures when the
// portal offers that, else drawn into them. A BGRx/BGRA picture is handed on in place, in the
// desktop's buffer (lent until Release or the next pass, and read-only: a cursor drawn in goes
// into the picture's patch), so nothing is copied before the conversion; RGB orders are copied
// into a BGRA picture of the capturer's own.
//
// While it lives, the screen is kept awake through the portal's or the session's inhibit
// interface (WaylandKeepAwake), where one exists.
//
// A session opened ahead (PrepareScreenCapture) is taken instead of asking the user again.
//
// Who owns what: the capturer owns the portal session, the stream (and with it PipeWire's thread
// loop), the wake descriptors and the picture.
//
// Threads: the ScreenCapturer methods on one thread at a time (the screen capture thread);
// the stream's PipeWire thread runs inside it.
#pragma once

#include <memory>
#include <vector>

#include "platform/pipewire_screen_stream.h"
#include "platform/screen_capturer.h"
#include "platform/screen_cast_portal.h"
#include "platform/wayland_keep_awake.h"

class PortalScreenCapturer : public ScreenCapturer {
 public:
  PortalScreenCapturer();
  ~PortalScreenCapturer() override;
  PortalScreenCapturer(const PortalScreenCapturer&) = delete;
  PortalScreenCapturer& operator=(const PortalScreenCapturer&) = delete;

  // Asks the portal (this may wait for the user) and receives the first picture.
  bool Init() override;
  DesktopFrame* Capture() override;
  void Release() override;
  bool ScreenChanged(bool read_socket = true) override;
  int wait_fd() const override { return epoll_fd_; }
  bool events_queued() const override { return false; }
  bool lost() const override;
  CaptureFailure failure() const override { return failure_; }
  CursorSupply cursor_supply() const override;
  void TakeCursor(MouseCursorMonitor::Callback* callback) override;

 private:
  bool Fail(CaptureFailure failure, const std::string& message);
  // Reads what woke the wait descriptor: the stream's news and the portal's messages.
  void ReadWakeups();
  void NoteEnd();
  // Copies the lent picture's changed tiles (all of it when new) into pixels_, converting the
  // RGB orders.
  void CopyLent();

  std::unique_ptr<ScreenCastPortal> portal_;
  PipeWireScreenStream stream_;
  WaylandKeepAwake keep_awake_;
  uint32_t cursor_mode_ = 0;
  int wake_fd_ = -1;   // eventfd the stream writes to
  int epoll_fd_ = -1;  // the wake descriptor and the bus
  bool started_ = false;
  bool ended_ = false;
  CaptureFailure failure_ = CaptureFailure::kNone;
  PipeWireScreenStream::LentPicture lent_;
  DesktopFrame frame_;
  std::vector<uint8_t> pixels_;  // the copied picture (RGB orders)
};
