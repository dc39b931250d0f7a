#include "platform/x11_screen_capturer.h"

#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>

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

}  // namespace

X11ScreenCapturer::X11ScreenCapturer() = default;

void X11ScreenCapturer::set_primary_rect_query(PrimaryRectQuery query) {
  if (primary_rect_) {
    primary_rect_->set_query(std::move(query));
  } else {
    pending_query_ = std::move(query);
  }
}

X11ScreenCapturer::~X11ScreenCapturer() {
  ReleaseImage();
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
    return false;
  }
  root_ = DefaultRootWindow(display_);
  primary_rect_ = std::make_unique<PrimaryRectCache>(display_);
  if (pending_query_) primary_rect_->set_query(std::move(pending_query_));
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

bool X11ScreenCapturer::display_lost() const {
  return display_ != nullptr && IsDisplayLost(display_);
}

DesktopFrame* X11ScreenCapturer::Capture() {
  if (!display_ || IsDisplayLost(display_)) return nullptr;
  int64_t start = NowMs();
  primary_rect_->DrainEvents();
  DesktopRect rect = primary_rect_->Get(start);
  // A monitor reaching past the screen is cut to the screen: the server refuses grabs outside.
  DesktopRect screen = QueryScreenRect(display_);
  int32_t right = std::min(rect.left + rect.width, screen.width);
  int32_t bottom = std::min(rect.top + rect.height, screen.height);
  rect.left = std::max(rect.left, 0);
  rect.top = std::max(rect.top, 0);
  rect.width = right - rect.left;
  rect.height = bottom - rect.top;
  if (rect.IsEmpty()) return nullptr;
  if (rect.width != rect_.width || rect.height != rect_.height) UpdateDpi();
  rect_ = rect;

  if (!EnsureImage(rect.width, rect.height)) return nullptr;
  if (!GrabInto(rect)) return nullptr;
  if (!IsBgra(image_)) {
    if (!format_error_logged_) {
      SDK_LOG_ERR("screen format is not 32-bit BGRA (bits per pixel %d)", image_->bits_per_pixel);
      format_error_logged_ = true;
    }
    return nullptr;
  }
  frame_.width = rect.width;
  frame_.height = rect.height;
  frame_.stride = image_->bytes_per_line;
  frame_.data = reinterpret_cast<uint8_t*>(image_->data);
  frame_.capture_time_ms = static_cast<int32_t>(NowMs() - start);
  return &frame_;
}
