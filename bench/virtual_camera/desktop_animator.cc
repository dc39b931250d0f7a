// lumacast-bench-animator: gives a benchmark desktop something to show, the same for every
// contender (desktop_scene.h). "moving": lines of text scrolling up and a window sliding across,
// 30 steps a second, and a millisecond time stamp redrawn about every 2 ms; "static": the scene
// drawn once, and only the time stamp redrawn every 2 s (a change on an idle screen).
//
//   lumacast-bench-animator moving|static [--seconds N] [--log FILE]
//
// The scene is drawn off the screen and put on it in one request, so a grab never sees half a
// scene, and every state of the screen is told by its stamp. With --log, each stamp shown is
// written with the scene step it was shown with ("stamp step" lines), so a receiver can rebuild
// the screen a decoded picture was taken from. Draws on $DISPLAY's root window until
// SIGINT/SIGTERM or N seconds.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/virtual_camera/desktop_scene.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

constexpr uint32_t kStepMs = 33;          // the scene moves 30 times a second
constexpr uint32_t kMovingStampMs = 2;
constexpr uint32_t kStaticStampMs = 2000;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "moving") != 0 && std::strcmp(argv[1], "static") != 0)) {
    std::fprintf(stderr, "usage: lumacast-bench-animator moving|static [--seconds N] [--log FILE]\n");
    return 2;
  }
  const bool moving = std::strcmp(argv[1], "moving") == 0;
  double seconds = 0;
  std::FILE* log = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--log") == 0) log = std::fopen(argv[i + 1], "a");
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  const Pixmap back = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
  const desktop_scene::Canvas canvas = desktop_scene::MakeCanvas(display, back, width, height);
  GC copy_gc = XCreateGC(display, root, 0, nullptr);

  const uint32_t start = time_barcode::NowMs();
  int step = 0;
  uint32_t step_at = start, stamp_at = 0, flushed_at = start;
  bool first = true;
  while (!g_stop && (seconds <= 0 || time_barcode::NowMs() - start < seconds * 1000)) {
    const uint32_t now = time_barcode::NowMs();
    const bool new_step = first || (moving && now - step_at >= kStepMs);
    const bool new_stamp = first || now - stamp_at >= (moving ? kMovingStampMs : kStaticStampMs);
    if (new_step || new_stamp) {
      if (new_step && !first) {
        ++step;
        step_at = now;
      }
      if (new_step) desktop_scene::DrawScene(canvas, step);
      desktop_scene::DrawStamp(canvas, now);
      stamp_at = now;
      // One request puts the new state on the screen.
      XCopyArea(display, back, root, copy_gc, 0, 0, width, new_step ? height : 40, 0, 0);
      XSync(display, False);
      if (log) {
        std::fprintf(log, "%u %d\n", now, step);
        // The probe reads the log while the animator runs.
        if (!moving || now - flushed_at >= 100) {
          std::fflush(log);
          flushed_at = now;
        }
      }
      first = false;
    }
    usleep(moving ? 1000 : 20000);
  }
  if (log) std::fclose(log);
  XFreeGC(display, copy_gc);
  XFreeGC(display, canvas.gc);
  XFreePixmap(display, back);
  XCloseDisplay(display);
  return 0;
}
