// XvfbServer: a private X server for tests, on a display number the server picks itself
// (-displayfd), so tests running in parallel never meet. Also a few drawing helpers.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

class XvfbServer {
 public:
  // Starts "Xvfb -screen 0 WxHx24" with `extra` arguments (such as "-extension", "DAMAGE");
  // display() is empty when it failed.
  XvfbServer(int width, int height, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string fd_text = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      // -noreset: by default the server resets when its last client leaves, and a client that
      // connects during the reset can wait for the server's greeting forever. Tests open and
      // close the only connection over and over.
      std::vector<const char*> args = {"Xvfb",   "-displayfd", fd_text.c_str(), "-screen",
                                       "0",      screen.c_str(), "-nolisten",   "tcp",
                                       "-noreset", "+extension", "RANDR"};
      for (const std::string& arg : extra) args.push_back(arg.c_str());
      args.push_back(nullptr);
      execvp("Xvfb", const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    size_t used = 0;
    while (used < sizeof(buffer) - 1) {
      ssize_t n = read(fds[0], buffer + used, sizeof(buffer) - 1 - used);
      if (n <= 0) break;
      used += static_cast<size_t>(n);
      if (buffer[used - 1] == '\n') break;
    }
    close(fds[0]);
    if (used > 0 && buffer[0] >= '0' && buffer[0] <= '9')
      display_ = ":" + std::to_string(atoi(buffer));
  }

  ~XvfbServer() { Stop(SIGTERM); }

  // Ends the server at once (SIGKILL: clients see their connection break, as when an X session
  // dies) and waits for it.
  void Kill() { Stop(SIGKILL); }

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }
  const char* name() const { return display_.c_str(); }

 private:
  void Stop(int signal_number) {
    if (pid_ <= 0) return;
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

// Fills the rectangle of the root window with colours from `pixel(x, y)` (0xRRGGBB), relative
// to the rectangle's corner, and waits until the server has drawn it.
inline void DrawOnRoot(Display* display, int left, int top, int width, int height,
                       const std::function<uint32_t(int, int)>& pixel) {
  int screen = DefaultScreen(display);
  std::vector<uint32_t> data(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) data[static_cast<size_t>(y) * width + x] = pixel(x, y);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(data.data()), width, height, 32, width * 4);
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, left, top, width, height);
  XFreeGC(display, gc);
  image->data = nullptr;
  XDestroyImage(image);
  XSync(display, False);
}

// Moves the pointer to (x, y) of the root window as a pointing device would (XTest), so the
// server reports the motion to those listening for device motion. XWarpPointer, by contrast,
// moves the pointer without any device moving.
inline void MovePointer(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

// Gives the root window a two-colour cursor of `size` x `size`: white on the left half, black on
// the right half, fully opaque, with the hotspot at (hot_x, hot_y). Returns the cursor (free it
// with XFreeCursor).
inline Cursor SetRootCursor(Display* display, int size, int hot_x, int hot_y) {
  Window root = DefaultRootWindow(display);
  int bytes_per_row = (size + 7) / 8;
  std::vector<char> source(static_cast<size_t>(bytes_per_row) * size, 0);
  std::vector<char> mask(source.size(), static_cast<char>(0xff));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size / 2; ++x) source[y * bytes_per_row + x / 8] |= 1 << (x % 8);
  Pixmap source_map = XCreateBitmapFromData(display, root, source.data(), size, size);
  Pixmap mask_map = XCreateBitmapFromData(display, root, mask.data(), size, size);
  XColor white{}, black{};
  white.red = white.green = white.blue = 0xffff;
  white.flags = black.flags = DoRed | DoGreen | DoBlue;
  Cursor cursor = XCreatePixmapCursor(display, source_map, mask_map, &white, &black, hot_x, hot_y);
  XFreePixmap(display, source_map);
  XFreePixmap(display, mask_map);
  XDefineCursor(display, root, cursor);
  XSync(display, False);
  return cursor;
}

// Keeps a small square of the screen changing (two colours in turn, every few milliseconds) on a
// connection of its own, so a source that sends only changed pictures has something to send.
class ScreenAnimator {
 public:
  // Flips a square between black and white every `period_ms`.
  ScreenAnimator(const char* display_name, int left, int top, int size = 8, int period_ms = 5)
      : display_(XOpenDisplay(display_name)) {
    if (!display_) return;
    thread_ = std::thread([this, left, top, size, period_ms] {
      GC gc = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
      for (unsigned long colour = 0; !stop_.load(); colour ^= 0xffffff) {
        XSetForeground(display_, gc, colour);
        XFillRectangle(display_, DefaultRootWindow(display_), gc, left, top, size, size);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
      }
      XFreeGC(display_, gc);
    });
  }
  ~ScreenAnimator() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  ScreenAnimator(const ScreenAnimator&) = delete;
  ScreenAnimator& operator=(const ScreenAnimator&) = delete;

 private:
  Display* display_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
