// The benchmark desktop, drawn the same way by the animator (on the screen) and by the probe
// (off the screen, to know what a decoded picture should have shown): lines of text scrolled by
// `step`, a window slid across by `step`, and the time stamp of time_barcode.h. The scene for a
// step and a stamp is a pure function of the two, so a picture's stamp and the step logged with
// it give back the screen it was taken from.
#pragma once

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

#include "bench/virtual_camera/time_barcode.h"

namespace desktop_scene {

struct Canvas {
  Display* display;
  Drawable target;
  GC gc;
  int width, height;
  unsigned long white, black, blue, grey;
};

inline Canvas MakeCanvas(Display* display, Drawable target, int width, int height) {
  int screen = DefaultScreen(display);
  Canvas c;
  c.display = display;
  c.target = target;
  c.gc = XCreateGC(display, target, 0, nullptr);
  c.width = width;
  c.height = height;
  c.white = WhitePixel(display, screen);
  c.black = BlackPixel(display, screen);
  c.blue = 0x3060c0;
  c.grey = 0x707880;
  return c;
}

inline void DrawText(const Canvas& s, int scroll) {
  XSetForeground(s.display, s.gc, s.white);
  XFillRectangle(s.display, s.target, s.gc, 0, 40, s.width / 2, s.height - 40);
  XSetForeground(s.display, s.gc, s.black);
  const int line_height = 16;
  for (int y = 40 + line_height - scroll % line_height, line = scroll / line_height;
       y < s.height; y += line_height, ++line) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "%06d  The quick brown fox jumps over the lazy dog; screen text scrolls by "
                  "at a steady pace.",
                  line);
    XDrawString(s.display, s.target, s.gc, 20, y, text, static_cast<int>(std::strlen(text)));
  }
}

inline void DrawWindow(const Canvas& s, int x_offset) {
  XSetForeground(s.display, s.gc, s.grey);
  XFillRectangle(s.display, s.target, s.gc, s.width / 2, 40, s.width / 2, s.height - 40);
  int x = s.width / 2 + x_offset % (s.width / 2 - 400);
  XSetForeground(s.display, s.gc, s.blue);
  XFillRectangle(s.display, s.target, s.gc, x, 300, 400, 300);
  XSetForeground(s.display, s.gc, s.white);
  XFillRectangle(s.display, s.target, s.gc, x + 10, 330, 380, 260);
  XSetForeground(s.display, s.gc, s.black);
  const char* title = "A window moving across the desktop";
  XDrawString(s.display, s.target, s.gc, x + 12, 318, title, static_cast<int>(std::strlen(title)));
}

// The top strip: grey with the stamp's blocks on its left.
inline void DrawStamp(const Canvas& s, uint32_t stamp) {
  XSetForeground(s.display, s.gc, s.grey);
  XFillRectangle(s.display, s.target, s.gc, 0, 0, s.width, 40);
  for (int i = 0; i < time_barcode::kBits; ++i) {
    XSetForeground(s.display, s.gc, time_barcode::Bit(stamp, i) ? s.white : s.black);
    XFillRectangle(s.display, s.target, s.gc, i * time_barcode::kBlock, 0, time_barcode::kBlock,
                   time_barcode::kBlock);
  }
}

// The scene of `step` with everything but the stamp strip.
inline void DrawScene(const Canvas& s, int step) {
  DrawText(s, step * 2);
  DrawWindow(s, step * 6);
}

}  // namespace desktop_scene
