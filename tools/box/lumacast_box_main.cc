// lumacast-box: the TV box for a machine behind a TV, and the stand-in box of the tests. Run
// without options it is the user's receiver: it listens on every address with the standard
// ports and shows its link codes full screen. It answers the PC's projection requests on its
// control port by the policy it is given, receives the stream and the cursor, and shows them in
// a window, or runs headless (no display, or --headless). Either way it prints
// JSON lines on standard output: events as they happen and statistics once a second. On exit
// (SIGINT, SIGTERM, the window closed, or after --seconds) it writes the last picture with the
// cursor to --png. SIGUSR1 makes the box end the running projection, as its user would;
// SIGUSR2 shows or hides the notes of the document shown (the remote's notes button).
// See tools/box/README.md for the options and the lines.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lumacast_version.h"
#include "tools/box/app/box_app.h"
#include "tools/box/app/box_options.h"
#include "tools/box/document/headless_screen.h"
#include "tools/box/window/box_window.h"

namespace {

std::atomic<bool> g_quit{false};
std::atomic<bool> g_user_stop{false};
std::atomic<bool> g_user_notes{false};

void OnQuitSignal(int) {
  g_quit = true;
}

void OnUserStopSignal(int) {
  g_user_stop = true;
}

void OnUserNotesSignal(int) {
  g_user_notes = true;
}

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// One step of the main loop, on the main (or window) thread.
bool KeepRunning(BoxApp* app) {
  if (g_user_stop.exchange(false)) app->RequestStop();
  if (g_user_notes.exchange(false)) app->RequestNotes();
  return !g_quit && app->Tick();
}

}  // namespace

int main(int argc, char** argv) {
  BoxOptions options;
  if (!ParseBoxOptions(argc, argv, &options)) {
    PrintBoxUsage();
    return 2;
  }
  if (options.print_version) {
    printf("lumacast-box %s\n", LUMACAST_VERSION);
    return 0;
  }
  bool window = options.display == DisplayMode::kWindow ||
                (options.display == DisplayMode::kAuto && HaveDisplay());
  if (window && !HaveDisplay()) {
    fprintf(stderr, "lumacast-box: --window needs a display (DISPLAY is not set)\n");
    return 1;
  }
  signal(SIGINT, OnQuitSignal);
  signal(SIGTERM, OnQuitSignal);
  signal(SIGUSR1, OnUserStopSignal);
  signal(SIGUSR2, OnUserNotesSignal);
  signal(SIGPIPE, SIG_IGN);

  BoxApp app(options, stdout);
  if (app.Start(window ? "window" : "headless") != 0) return 1;
  if (window) {
    RunBoxWindow(&app, argv[0], options.full_screen, [&app]() { return KeepRunning(&app); });
  } else {
    // Qt starts with the first document projection; streams need none.
    while (KeepRunning(&app)) {
      if (app.document_wanted()) {
        RunHeadlessScreen(&app, argv[0], [&app]() { return KeepRunning(&app); });
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return app.Finish();
}
