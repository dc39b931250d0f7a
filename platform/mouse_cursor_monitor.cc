#include "platform/mouse_cursor_monitor.h"

#include <X11/extensions/Xfixes.h>

#include <chrono>

#include "mmpcommon/sdk_log.h"
#include "platform/x11_display.h"
#include "platform/x11_primary_output.h"

namespace {

// XFixes cursors are small; anything larger than this is a broken reply, not a cursor.
constexpr int64_t kMaxCursorPixels = 1024 * 1024;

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
  XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
  XFlush(display_);
}

bool MouseCursorMonitor::ShapeChanged() {
  // Shape notifications are drained every time; the serial decides.
  bool notified = !have_serial_;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == xfixes_event_base_ + XFixesCursorNotify) notified = true;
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

void MouseCursorMonitor::Capture() {
  if (!callback_ || IsDisplayLost(display_)) return;
  if (ShapeChanged()) ReportShape();
  if (mode_ != SHAPE_AND_POSITION) return;

  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer(display_, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                     &buttons)) {
    if (IsDisplayLost(display_)) return;  // no answer at all: the server went away
    // The pointer is on another screen of the display.
    callback_->OnMouseCursorPosition(OUTSIDE, DesktopVector{root_x, root_y});
    return;
  }
  DesktopRect primary = GetPrimaryRect();
  DesktopVector position{root_x - primary.left, root_y - primary.top};
  callback_->OnMouseCursorPosition(primary.Contains(root_x, root_y) ? INSIDE : OUTSIDE, position);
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
