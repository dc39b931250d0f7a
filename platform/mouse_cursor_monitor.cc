#include "platform/mouse_cursor_monitor.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>

#include "mmpcommon/sdk_log.h"
#include "platform/x11_display.h"
#include "platform/x11_primary_output.h"

namespace {

// XFixes cursors are small; anything larger than this is a broken reply, not a cursor.
constexpr int64_t kMaxCursorPixels = 1024 * 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<MouseCursorMonitor> MouseCursorMonitor::CreateForScreen(const char* display_name) {
  Display* display = OpenWatchedDisplay(display_name);
  if (!display) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    CloseWatchedDisplay(display);
    return nullptr;
  }
  int major = 0, minor = 0;
  XFixesQueryVersion(display, &major, &minor);
  return std::unique_ptr<MouseCursorMonitor>(new MouseCursorMonitor(display, event_base));
}

MouseCursorMonitor::MouseCursorMonitor(Display* display, int xfixes_event_base)
    : display_(display),
      root_(DefaultRootWindow(display)),
      xfixes_event_base_(xfixes_event_base),
      primary_rect_(display) {}

MouseCursorMonitor::~MouseCursorMonitor() {
  CloseWatchedDisplay(display_);
}

void MouseCursorMonitor::Init(Callback* callback, Mode mode) {
  callback_ = callback;
  mode_ = mode;
  have_serial_ = false;
  pointer_known_ = false;
  motion_seen_ = true;
  XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
  if (mode == SHAPE_AND_POSITION) SelectMotionEvents();
  XFlush(display_);
}

void MouseCursorMonitor::SelectMotionEvents() {
  if (xi_opcode_ != 0) return;
  int opcode = 0, event_base = 0, error_base = 0;
  if (!XQueryExtension(display_, "XInputExtension", &opcode, &event_base, &error_base)) return;
  // 2.1 and later deliver raw events whatever grab is active (a menu, a drag).
  int major = 2, minor = 2;
  if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 ||
      (major == 2 && minor < 1)) {
    return;
  }
  unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof(bits);
  mask.mask = bits;
  if (XISelectEvents(display_, root_, &mask, 1) != Success) return;
  xi_opcode_ = opcode;
}

bool MouseCursorMonitor::ShapeChanged(bool read_socket) {
  // Shape notifications are drained every time; the serial decides.
  bool notified = !have_serial_;
  while ((read_socket ? XPending(display_) : XEventsQueued(display_, QueuedAlready)) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == xfixes_event_base_ + XFixesCursorNotify) {
      notified = true;
    } else if (event.type == GenericEvent && xi_opcode_ != 0 &&
               event.xcookie.extension == xi_opcode_) {
      motion_seen_ = true;  // only raw motion is selected; its details do not matter
    }
    primary_rect_.OnEvent(&event);
  }
  return notified;
}

void MouseCursorMonitor::ReportShape() {
  XFixesCursorImage* image = XFixesGetCursorImage(display_);
  if (!image) return;
  if (have_serial_ && image->cursor_serial == last_serial_) {
    XFree(image);
    return;
  }
  have_serial_ = true;
  last_serial_ = image->cursor_serial;
  std::unique_ptr<MouseCursor> cursor =
      FromXFixes(image->width, image->height, image->xhot, image->yhot, image->pixels);
  XFree(image);
  if (cursor) callback_->OnMouseCursor(std::move(cursor));
}

void MouseCursorMonitor::Capture(bool read_socket) {
  if (!callback_ || IsDisplayLost(display_)) return;
  if (ShapeChanged(read_socket)) ReportShape();
  // Reading the events may have found the server gone: no position is known then.
  if (mode_ != SHAPE_AND_POSITION || IsDisplayLost(display_)) return;

  const int64_t now = NowMs();
  if (!pointer_known_ || xi_opcode_ == 0 || motion_seen_ || now - queried_ms_ >= pointer_check_ms_) {
    // The motion that is read from now on may come after this answer: it is asked for again.
    motion_seen_ = false;
    queried_ms_ = now;
    if (!QueryPointer()) return;
  }
  if (!on_screen_) {
    // The pointer is on another screen of the display.
    callback_->OnMouseCursorPosition(OUTSIDE, root_position_);
    return;
  }
  // The primary monitor may have moved since the pointer was asked for.
  const DesktopRect primary = GetPrimaryRect();
  const DesktopVector position{root_position_.x - primary.left, root_position_.y - primary.top};
  callback_->OnMouseCursorPosition(
      primary.Contains(root_position_.x, root_position_.y) ? INSIDE : OUTSIDE, position);
}

bool MouseCursorMonitor::QueryPointer() {
  ++pointer_queries_;
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int buttons = 0;
  on_screen_ = XQueryPointer(display_, root_, &root_return, &child, &root_x, &root_y, &win_x,
                             &win_y, &buttons);
  if (!on_screen_ && IsDisplayLost(display_)) return false;  // no answer: the server went away
  root_position_ = DesktopVector{root_x, root_y};
  pointer_known_ = true;
  return true;
}

DesktopRect MouseCursorMonitor::GetPrimaryRect() {
  return primary_rect_.Get(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

std::unique_ptr<MouseCursor> MouseCursorMonitor::FromXFixes(int width, int height, int xhot,
                                                            int yhot, const unsigned long* pixels) {
  if (width <= 0 || height <= 0 || !pixels) return nullptr;
  int64_t count = static_cast<int64_t>(width) * height;
  if (count > kMaxCursorPixels) {
    SDK_LOG_ERR("cursor image of %dx%d ignored", width, height);
    return nullptr;
  }
  auto cursor = std::make_unique<MouseCursor>();
  cursor->width = width;
  cursor->height = height;
  cursor->hotspot = DesktopVector{xhot, yhot};
  cursor->pixels.resize(static_cast<size_t>(count) * 4);
  uint8_t* out = cursor->pixels.data();
  for (int64_t i = 0; i < count; ++i) {
    // Each word holds one premultiplied ARGB pixel in its low 32 bits.
    uint32_t argb = static_cast<uint32_t>(pixels[i] & 0xffffffffUL);
    out[i * 4 + 0] = static_cast<uint8_t>(argb);
    out[i * 4 + 1] = static_cast<uint8_t>(argb >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(argb >> 16);
    out[i * 4 + 3] = static_cast<uint8_t>(argb >> 24);
  }
  return cursor;
}
