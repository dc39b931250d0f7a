// lumacast-bench-animator: gives a benchmark desktop something to show, the same for every
// contender. "moving": lines of text scrolling up, a window-sized rectangle sliding across, and a
// millisecond time stamp (time_barcode.h) redrawn about every 2 ms; "static": the same scene
// drawn once.
//
//   lumacast-bench-animator moving|static [--seconds N]
//
// Draws on $DISPLAY's root window until SIGINT/SIGTERM or N seconds.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/virtual_camera/time_barcode.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

struct Scene {
  Display* display;
  Window root;
  GC gc;
  int width, height;
  unsigned long white, black, blue, grey;
};

void DrawText(const Scene& s, int scroll) {
  XSetForeground(s.display, s.gc, s.white);
  XFillRectangle(s.display, s.root, s.gc, 0, 40, s.width / 2, s.height - 40);
  XSetForeground(s.display, s.gc, s.black);
  const int line_height = 16;
  for (int y = 40 + line_height - scroll % line_height, line = scroll / line_height;
       y < s.height; y += line_height, ++line) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "%06d  The quick brown fox jumps over the lazy dog; screen text scrolls by "
                  "at a steady pace.",
                  line);
    XDrawString(s.display, s.root, s.gc, 20, y, text, static_cast<int>(std::strlen(text)));
  }
}

void DrawWindow(const Scene& s, int x_offset) {
  XSetForeground(s.display, s.gc, s.grey);
  XFillRectangle(s.display, s.root, s.gc, s.width / 2, 40, s.width / 2, s.height - 40);
  int x = s.width / 2 + x_offset % (s.width / 2 - 400);
  XSetForeground(s.display, s.gc, s.blue);
  XFillRectangle(s.display, s.root, s.gc, x, 300, 400, 300);
  XSetForeground(s.display, s.gc, s.white);
  XFillRectangle(s.display, s.root, s.gc, x + 10, 330, 380, 260);
  XSetForeground(s.display, s.gc, s.black);
  const char* title = "A window moving across the desktop";
  XDrawString(s.display, s.root, s.gc, x + 12, 318, title, static_cast<int>(std::strlen(title)));
}

void DrawStamp(const Scene& s) {
  uint32_t now = time_barcode::NowMs();
  for (int i = 0; i < time_barcode::kBits; ++i) {
    XSetForeground(s.display, s.gc, time_barcode::Bit(now, i) ? s.white : s.black);
    XFillRectangle(s.display, s.root, s.gc, i * time_barcode::kBlock, 0, time_barcode::kBlock,
                   time_barcode::kBlock);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "moving") != 0 && std::strcmp(argv[1], "static") != 0)) {
    std::fprintf(stderr, "usage: lumacast-bench-animator moving|static [--seconds N]\n");
    return 2;
  }
  const bool moving = std::strcmp(argv[1], "moving") == 0;
  double seconds = 0;
  if (argc == 4 && std::strcmp(argv[2], "--seconds") == 0) seconds = std::atof(argv[3]);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  Scene s;
  s.display = XOpenDisplay(nullptr);
  if (!s.display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int screen = DefaultScreen(s.display);
  s.root = RootWindow(s.display, screen);
  s.gc = XCreateGC(s.display, s.root, 0, nullptr);
  s.width = DisplayWidth(s.display, screen);
  s.height = DisplayHeight(s.display, screen);
  s.white = WhitePixel(s.display, screen);
  s.black = BlackPixel(s.display, screen);
  s.blue = 0x3060c0;
  s.grey = 0x707880;

  XSetForeground(s.display, s.gc, s.grey);
  XFillRectangle(s.display, s.root, s.gc, 0, 0, s.width, s.height);
  DrawText(s, 0);
  DrawWindow(s, 0);
  XSync(s.display, False);

  const uint32_t start = time_barcode::NowMs();
  uint32_t last_scene = start;
  int step = 0;
  while (!g_stop && (seconds <= 0 || time_barcode::NowMs() - start < seconds * 1000)) {
    if (!moving) {
      usleep(100 * 1000);
      continue;
    }
    uint32_t now = time_barcode::NowMs();
    if (now - last_scene >= 33) {  // the scene moves 30 times a second
      last_scene = now;
      ++step;
      DrawText(s, step * 2);
      DrawWindow(s, step * 6);
    }
    DrawStamp(s);
    XSync(s.display, False);
    usleep(2000);
  }
  XFreeGC(s.display, s.gc);
  XCloseDisplay(s.display);
  return 0;
}
