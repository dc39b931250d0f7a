/*
 * Captures a Wayland desktop through a ScreenCast portal session and its PipeWire stream. Init
 * takes a session prepared earlier or opens one, then builds an epoll set of an eventfd the stream
 * writes to and the portal's bus socket, exposed as wait_fd(). Each pass, ScreenChanged returns
 * the last lent buffer, drains wake-ups and checks for an end; Capture borrows the newest picture,
 * handing a BGR buffer out in place and converting other orders into pixels_. Once the portal
 * closes or the stream ends, ended_ latches and the capturer reports itself lost.
 */
#include "platform/portal_screen_capturer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "mmpcommon/sdk_log.h"
#include "platform/prepared_screen_cast.h"

PortalScreenCapturer::PortalScreenCapturer() = default;

PortalScreenCapturer::~PortalScreenCapturer() {
  // The stream (and its thread) goes before the descriptor it writes to.
  stream_.Stop();
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

// Records the failure for failure() and the shared failure log, returning false so callers can
// return its result directly.
bool PortalScreenCapturer::Fail(CaptureFailure failure, const std::string& message) {
  failure_ = failure;
  RecordCaptureFailure(failure, message);
  return false;
}

// A second call after success does nothing. The eventfd is non-blocking so ReadWakeups can drain
// it without stalling.
bool PortalScreenCapturer::Init() {
  if (started_) return true;
  ScreenCastGrant grant;
  portal_ = TakePreparedScreenCast(&grant);
  if (!portal_) {
    portal_ = std::make_unique<ScreenCastPortal>();
    if (!portal_->Open(&grant)) return Fail(portal_->failure(), portal_->message());
  }
  cursor_mode_ = grant.cursor_mode;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (wake_fd_ < 0 || epoll_fd_ < 0) {
    close(grant.pipewire_fd);
    return Fail(CaptureFailure::kNoStream, "cannot make the capture's wake-up descriptors");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
  // Watching the bus socket too lets portal signals, such as a closed session, wake the owner's
  // wait.
  const int bus_fd = portal_->bus() ? sd_bus_get_fd(portal_->bus()) : -1;
  if (bus_fd >= 0) {
    event.data.fd = bus_fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, bus_fd, &event);
  }
  if (!stream_.Start(grant.pipewire_fd, grant.node_id, wake_fd_)) {
    return Fail(CaptureFailure::kNoStream, "screen sharing: " + stream_.error());
  }
  keep_awake_.Start(portal_->bus());
  started_ = true;
  SDK_LOG_INFO("screen capture through the ScreenCast portal, PipeWire node %u", grant.node_id);
  return true;
}

// Takes at most two ready events without blocking, one per watched descriptor. Reading the eventfd
// resets its counter so it stops polling readable; the bus is processed until no message is left.
void PortalScreenCapturer::ReadWakeups() {
  epoll_event events[2];
  const int count = epoll_wait(epoll_fd_, events, 2, 0);
  for (int i = 0; i < count; ++i) {
    if (events[i].data.fd == wake_fd_) {
      uint64_t ignored = 0;
      if (read(wake_fd_, &ignored, sizeof(ignored)) < 0) {
        // Nothing to read: another pass emptied it.
      }
    } else if (portal_->bus()) {
      while (sd_bus_process(portal_->bus(), nullptr) > 0) {
      }
    }
  }
}

// Latches the end once, only after a successful start and only when the portal closed the session
// or the stream ended; the portal's reason wins when both hold.
void PortalScreenCapturer::NoteEnd() {
  if (ended_ || !started_) return;
  if (!portal_->closed() && !stream_.ended()) return;
  ended_ = true;
  Fail(CaptureFailure::kStreamEnded,
       "the desktop stopped the screen sharing (" +
           (portal_->closed() ? std::string("the portal closed the session") : stream_.error()) +
           ")");
}

// An unstarted capturer reports a change so the owner moves on to Capture, which returns null;
// once ended it keeps returning true so the owner sees the loss.
bool PortalScreenCapturer::ScreenChanged(bool read_socket) {
  if (!started_) return true;
  stream_.ReturnLent();  // a new pass: the last picture is done with
  if (read_socket) ReadWakeups();
  NoteEnd();
  return ended_ || stream_.HasNews();
}

bool PortalScreenCapturer::lost() const {
  return ended_;
}

DesktopFrame* PortalScreenCapturer::Capture() {
  if (!started_) return nullptr;
  NoteEnd();
  // With no new picture or after an end, any buffer still lent goes back before null is returned.
  if (ended_ || !stream_.LendNewest(&lent_)) {
    stream_.ReturnLent();
    return nullptr;
  }
  if (lent_.order == StreamPixelOrder::kBgr) {
    // Read in place: the desktop's buffer stays ours until Release.
    frame_.read_only = true;
    frame_.data = const_cast<uint8_t*>(lent_.pixels);
    frame_.width = lent_.width;
    frame_.height = lent_.height;
    frame_.stride = lent_.stride;
    frame_.updated.swap(lent_.updated);
    return &frame_;
  }
  // Other orders are converted into pixels_, after which the desktop's buffer can go back at once.
  CopyLent();
  stream_.ReturnLent();
  frame_.read_only = false;
  return &frame_;
}

// A whole copy is needed when the stream asks, the size changed, frame_ last pointed at a lent
// buffer, or nothing was copied yet; the buffer is then reallocated at 4 bytes per pixel
// (1920×1080 gives stride 7680 and 8294400 bytes) and the damage widened to one full rectangle.
// Otherwise only changed tiles are converted over the previous copy.
void PortalScreenCapturer::CopyLent() {
  const bool whole = lent_.whole || frame_.width != lent_.width ||
                     frame_.height != lent_.height || frame_.data != pixels_.data() ||
                     pixels_.empty();
  if (whole) {
    frame_.width = lent_.width;
    frame_.height = lent_.height;
    frame_.stride = lent_.width * 4;
    pixels_.assign(static_cast<size_t>(frame_.stride) * frame_.height, 0);
    frame_.data = pixels_.data();
    lent_.updated.assign(1, DesktopRect{0, 0, lent_.width, lent_.height});
  }
  for (const DesktopRect& tile : lent_.updated) {
    CopyRectToBgra(lent_.pixels, lent_.stride, lent_.order, frame_.data, frame_.stride, tile);
  }
  frame_.updated.swap(lent_.updated);
}

void PortalScreenCapturer::Release() {
  stream_.ReturnLent();
}

ScreenCapturer::CursorSupply PortalScreenCapturer::cursor_supply() const {
  return cursor_mode_ == kCursorMetadata ? CursorSupply::kMetadata : CursorSupply::kInPicture;
}

void PortalScreenCapturer::TakeCursor(MouseCursorMonitor::Callback* callback) {
  // Only metadata mode carries cursor news; otherwise the callback is never called.
  if (!started_ || cursor_mode_ != kCursorMetadata) return;
  PipeWireScreenStream::CursorNews news = stream_.TakeCursor();
  if (news.shape) callback->OnMouseCursor(std::move(news.shape));
  if (!news.moved) return;
  // Against the stream's size, not the last picture's: the news of the first pass comes before
  // its picture, and a still desktop sends no other.
  const bool inside = news.visible && news.position.x >= 0 && news.position.y >= 0 &&
                      news.position.x < news.picture_size.x &&
                      news.position.y < news.picture_size.y;
  // A hidden cursor is reported OUTSIDE together with its position.
  callback->OnMouseCursorPosition(
      inside ? MouseCursorMonitor::INSIDE : MouseCursorMonitor::OUTSIDE, news.position);
}
