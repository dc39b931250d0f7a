#include "platform/x11_screen_capturer.h"

#include <X11/Xutil.h>
#include <poll.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "mmpcommon/sdk_log.h"
#include "platform/x11_display.h"
#include "platform/x11_error_trap.h"
#include "platform/x11_primary_output.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True when the image's pixels are 32-bit B, G, R, X in memory.
bool IsBgra(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         image->red_mask == 0xff0000 && image->green_mask == 0x00ff00 &&
         image->blue_mask == 0x0000ff;
}

// Changed rows closer than this are fetched in one request: a request costs a round trip, a
// row of 1920 pixels only a few microseconds of copying in the server.
constexpr int32_t kMergeGapRows = 64;

// The part of `r` inside `bounds`, moved so that `bounds` starts at (0, 0).
DesktopRect ClipTo(const DesktopRect& r, const DesktopRect& bounds) {
  const int32_t left = std::max(r.left, bounds.left), top = std::max(r.top, bounds.top);
  const int32_t right = std::min(r.left + r.width, bounds.left + bounds.width);
  const int32_t bottom = std::min(r.top + r.height, bounds.top + bounds.height);
  if (right <= left || bottom <= top) return DesktopRect{};
  return DesktopRect{left - bounds.left, top - bounds.top, right - left, bottom - top};
}

}  // namespace

X11ScreenCapturer::X11ScreenCapturer(const char* display_name) : display_name_(display_name) {}

bool X11ScreenCapturer::Init() {
  return Init(display_name_);
}

CaptureFailure X11ScreenCapturer::failure() const {
  return init_failed_ || display_lost() ? CaptureFailure::kNoDisplay : CaptureFailure::kNone;
}

void X11ScreenCapturer::set_primary_rect_query(PrimaryRectQuery query) {
  if (primary_rect_) {
    primary_rect_->set_query(std::move(query));
  } else {
    pending_query_ = std::move(query);
  }
}

X11ScreenCapturer::~X11ScreenCapturer() {
  ReleaseImage();
  damage_.reset();
  primary_rect_.reset();
  if (display_) {
    if (suspended_saver_ && !IsDisplayLost(display_)) XScreenSaverSuspend(display_, False);
    CloseWatchedDisplay(display_);
  }
}

bool X11ScreenCapturer::Init(const char* display_name) {
  if (display_) return true;
  display_ = OpenWatchedDisplay(display_name);
  if (!display_) {
    SDK_LOG_ERR("Failed to open the X display %s", display_name ? display_name : "(DISPLAY)");
    init_failed_ = true;
    return false;
  }
  root_ = DefaultRootWindow(display_);
  primary_rect_ = std::make_unique<PrimaryRectCache>(display_);
  if (pending_query_) primary_rect_->set_query(std::move(pending_query_));
  damage_ = std::make_unique<X11DamageTracker>(display_);
  if (!damage_->Init(root_)) damage_.reset();
  int major = 0, minor = 0;
  Bool pixmaps = False;
  use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);

  // The screen must stay on while it is projected.
  int event_base = 0, error_base = 0;
  if (XScreenSaverQueryExtension(display_, &event_base, &error_base)) {
    XScreenSaverSuspend(display_, True);
    suspended_saver_ = true;
  } else {
    SDK_LOG_ERR("Failed to make system & display power assertion: %d", -1);
  }
  UpdateDpi();
  return true;
}

void X11ScreenCapturer::UpdateDpi() {
  int screen = DefaultScreen(display_);
  int mm_w = DisplayWidthMM(display_, screen);
  int mm_h = DisplayHeightMM(display_, screen);
  frame_.dpi_x =
      mm_w > 0 ? static_cast<int32_t>(DisplayWidth(display_, screen) * 25.4 / mm_w + 0.5) : 96;
  frame_.dpi_y =
      mm_h > 0 ? static_cast<int32_t>(DisplayHeight(display_, screen) * 25.4 / mm_h + 0.5) : 96;
}

void X11ScreenCapturer::ReleaseImage() {
  if (!image_) return;
  if (shm_attached_) {
    XShmDetach(display_, &shm_info_);
    XSync(display_, False);
    shm_attached_ = false;
  }
  if (shm_info_.shmaddr) {
    shmdt(shm_info_.shmaddr);
    shm_info_.shmaddr = nullptr;
    image_->data = nullptr;  // not ours to free through XDestroyImage
  }
  XDestroyImage(image_);
  image_ = nullptr;
}

bool X11ScreenCapturer::EnsureImage(int width, int height) {
  if (image_ && image_->width == width && image_->height == height) return true;
  ReleaseImage();
  if (!use_shm_) return true;  // XGetImage makes its own image per grab

  int screen = DefaultScreen(display_);
  image_ =
      XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                      ZPixmap, nullptr, &shm_info_, width, height);
  if (!image_) return false;
  size_t bytes = static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height);
  shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_info_.shmid < 0) {
    SDK_LOG_ERR("Failed to allocate new window frame %d", -1);
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  void* address = shmat(shm_info_.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  shm_info_.shmaddr = image_->data = static_cast<char*>(address);
  shm_info_.readOnly = False;
  int error = 0;
  {
    X11ErrorTrap trap(display_);
    XShmAttach(display_, &shm_info_);
    error = trap.Sync();
  }
  // Marked for removal now: the segment goes away once both sides have detached.
  shmctl(shm_info_.shmid, IPC_RMID, nullptr);
  if (error != 0) {
    // A server that cannot reach our memory (remote display): plain grabs from now on.
    SDK_LOG_WARN("MIT-SHM attach refused (X error %d); using XGetImage", error);
    ReleaseImage();
    use_shm_ = false;
    return true;
  }
  shm_attached_ = true;
  return true;
}

bool X11ScreenCapturer::GrabInto(const DesktopRect& rect) {
  X11ErrorTrap trap(display_);
  if (use_shm_) {
    if (!XShmGetImage(display_, root_, image_, rect.left, rect.top, AllPlanes)) return false;
    return trap.error_code() == 0;
  }
  if (image_) {
    XDestroyImage(image_);
    image_ = nullptr;
  }
  image_ =
      XGetImage(display_, root_, rect.left, rect.top, rect.width, rect.height, AllPlanes, ZPixmap);
  return image_ != nullptr && trap.error_code() == 0;
}

void X11ScreenCapturer::DrainEvents(bool read_socket) {
  if (IsDisplayLost(display_)) return;
  while ((read_socket ? XPending(display_) : XEventsQueued(display_, QueuedAlready)) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    primary_rect_->OnEvent(&event);
    if (damage_) damage_->OnEvent(event);
  }
}

bool X11ScreenCapturer::ScreenChanged(bool read_socket) {
  if (!display_ || IsDisplayLost(display_)) return true;
  DrainEvents(read_socket);
  if (!image_current_ || !damage_available() || damage_->pending()) return true;
  // A monitor that moved or changed size needs a new picture even where nothing was drawn.
  return primary_rect_->Get(NowMs()) != monitor_rect_;
}

int X11ScreenCapturer::connection_fd() const {
  return display_ && !IsDisplayLost(display_) ? ConnectionNumber(display_) : -1;
}

bool X11ScreenCapturer::events_queued() const {
  return display_ && XEventsQueued(display_, QueuedAlready) > 0;
}

bool X11ScreenCapturer::TakeDamage(const DesktopRect& rect, std::vector<DesktopRect>* changed) {
  changed->clear();
  std::vector<DesktopRect> damaged;
  if (!damage_available() || !damage_->Take(&damaged)) return false;
  for (const DesktopRect& r : damaged) {
    DesktopRect part = ClipTo(r, rect);
    if (!part.IsEmpty()) changed->push_back(part);
  }
  return true;
}

bool X11ScreenCapturer::GrabRows(const DesktopRect& rect, const std::vector<DesktopRect>& changed) {
  std::vector<std::pair<int32_t, int32_t>> rows;  // [top, bottom)
  rows.reserve(changed.size());
  for (const DesktopRect& r : changed) rows.emplace_back(r.top, r.top + r.height);
  std::sort(rows.begin(), rows.end());
  std::vector<std::pair<int32_t, int32_t>> bands;
  for (const auto& r : rows) {
    if (!bands.empty() && r.first <= bands.back().second + kMergeGapRows) {
      bands.back().second = std::max(bands.back().second, r.second);
    } else {
      bands.push_back(r);
    }
  }
  X11ErrorTrap trap(display_);
  for (const auto& band : bands) {
    // A header over the band's rows of the kept image: the server writes whole rows of the
    // image's width at the header's offset into the shared segment.
    XImage part = *image_;
    part.height = band.second - band.first;
    part.data = image_->data + static_cast<size_t>(band.first) * image_->bytes_per_line;
    if (!XShmGetImage(display_, root_, &part, rect.left, rect.top + band.first, AllPlanes))
      return false;
  }
  return trap.error_code() == 0;
}

bool X11ScreenCapturer::display_lost() const {
  return display_ != nullptr && IsDisplayLost(display_);
}

DesktopFrame* X11ScreenCapturer::Capture() {
  if (!display_ || IsDisplayLost(display_)) return nullptr;
  int64_t start = NowMs();
  DrainEvents();
  DesktopRect rect = primary_rect_->Get(start);
  monitor_rect_ = rect;
  // A monitor reaching past the screen is cut to the screen: the server refuses grabs outside.
  DesktopRect screen = QueryScreenRect(display_);
  int32_t right = std::min(rect.left + rect.width, screen.width);
  int32_t bottom = std::min(rect.top + rect.height, screen.height);
  rect.left = std::max(rect.left, 0);
  rect.top = std::max(rect.top, 0);
  rect.width = right - rect.left;
  rect.height = bottom - rect.top;
  if (rect.IsEmpty()) {
    image_current_ = false;
    return nullptr;
  }
  if (rect.width != rect_.width || rect.height != rect_.height) UpdateDpi();
  const bool same_place = rect == rect_;
  rect_ = rect;

  if (!EnsureImage(rect.width, rect.height)) {
    image_current_ = false;
    return nullptr;
  }
  std::vector<DesktopRect>& changed = frame_.updated;
  const bool partial = use_shm_ && image_current_ && same_place && TakeDamage(rect, &changed);
  image_current_ = false;
  if (!partial) {
    // The damage is emptied before the grab, so whatever is drawn during it is reported again.
    std::vector<DesktopRect> ignored;
    if (damage_available()) damage_->Take(&ignored);
    if (!GrabInto(rect)) return nullptr;
    changed.assign(1, DesktopRect{0, 0, rect.width, rect.height});
  } else if (!changed.empty() && !GrabRows(rect, changed)) {
    return nullptr;
  }
  // The server may have gone while its events were read or during the damage request (which then
  // answers with nothing changed): nothing taken since then is a picture.
  if (IsDisplayLost(display_)) return nullptr;
  if (!IsBgra(image_)) {
    if (!format_error_logged_) {
      SDK_LOG_ERR("screen format is not 32-bit BGRA (bits per pixel %d)", image_->bits_per_pixel);
      format_error_logged_ = true;
    }
    return nullptr;
  }
  image_current_ = true;
  frame_.width = rect.width;
  frame_.height = rect.height;
  frame_.stride = image_->bytes_per_line;
  frame_.data = reinterpret_cast<uint8_t*>(image_->data);
  frame_.capture_time_ms = static_cast<int32_t>(NowMs() - start);
  return &frame_;
}
