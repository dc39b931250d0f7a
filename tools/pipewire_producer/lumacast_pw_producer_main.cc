// lumacast-pw-producer: a PipeWire video source that behaves like a desktop's screen-cast stream,
// for tests and benchmarks of the portal capture path (see README.md in this folder).
// Prints "node N" on standard output once its node exists; ends cleanly on SIGTERM or SIGINT;
// SIGUSR1 switches between its two sizes.
#include <pipewire/pipewire.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tools/pipewire_producer/desktop_picture.h"
#include "tools/pipewire_producer/producer_options.h"
#include "tools/pipewire_producer/video_node.h"
#include "tools/pipewire_producer/x11_root_grabber.h"

namespace {

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Writes "node N" to `path` through a temporary file, so a reader never sees half a line.
bool WriteNodeFile(const std::string& path, uint32_t node_id) {
  // The temporary file sits beside `path`, so rename replaces the file in one step.
  std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return false;
  std::fprintf(file, "node %u\n", node_id);
  // fclose is checked because buffered write errors surface only there.
  bool written = std::fclose(file) == 0;
  return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The producer's state, on the main loop's thread.
struct Producer {
  ProducerOptions options;
  pw_main_loop* main_loop = nullptr;
  std::unique_ptr<X11RootGrabber> grabber;
  std::unique_ptr<DesktopPicture> picture;
  std::unique_ptr<VideoNode> node;
  // Stays -1 until the node reports its id; the --resize-after delay counts from that moment.
  double ready_at = -1;
  // True while the picture has the --resize-to size.
  bool resized = false;
  int status = 0;

  void Tick() {
    // Checked on every tick, so the automatic change also happens again after SIGUSR1 has switched
    // back to the first size.
    if (options.resize_after_s >= 0 && !resized && ready_at >= 0 &&
        MonotonicSeconds() - ready_at >= options.resize_after_s)
      ToggleSize();
    if (grabber) {
      const uint8_t* pixels = grabber->Grab();
      // A null grab leaves the picture as it was, and nothing is marked changed.
      if (pixels) node->Changed(picture->Replace(pixels, grabber->stride()));
    } else if (options.pointer_only) {
      picture->MovePointer();
      node->PointerMoved();
    } else if (!options.still) {
      node->Changed(picture->MoveSquare());
    }
    // This also sends what OnStateChanged marked pending when a consumer linked; in --still mode
    // that is the only picture a consumer gets.
    node->SendPending();
  }

  void ToggleSize() {
    // X11 pictures keep the screen's size, and without --resize-to there is no second size to
    // switch to.
    if (grabber || options.resize_width == 0) return;
    resized = !resized;
    int width = resized ? options.resize_width : options.width;
    int height = resized ? options.resize_height : options.height;
    picture->Resize(width, height);
    // The node republishes its format at the new size and holds buffers back until the consumer
    // agrees to it.
    node->SizeChanged();
    std::fprintf(stderr, "lumacast-pw-producer: size %dx%d\n", width, height);
  }
};

// The loop delivers these signal callbacks as loop events, outside the signal handler itself, so
// they may call into Producer.
void OnQuitSignal(void* data, int) {
  pw_main_loop_quit(static_cast<Producer*>(data)->main_loop);
}

void OnResizeSignal(void* data, int) {
  static_cast<Producer*>(data)->ToggleSize();
}

void OnTimer(void* data, uint64_t) {
  static_cast<Producer*>(data)->Tick();
}

}  // namespace

int main(int argc, char** argv) {
  Producer producer;
  std::string error = ParseProducerOptions(argc, argv, &producer.options);
  if (!error.empty()) {
    std::fprintf(stderr, "lumacast-pw-producer: %s\n%s", error.c_str(), kProducerUsage);
    return 2;
  }
  const ProducerOptions& options = producer.options;
  int width = options.width;
  int height = options.height;
  if (options.x11) {
    producer.grabber = std::make_unique<X11RootGrabber>();
    if (!producer.grabber->Open(nullptr, &error)) {
      std::fprintf(stderr, "lumacast-pw-producer: %s\n", error.c_str());
      return 1;
    }
    width = producer.grabber->width();
    height = producer.grabber->height();
  }
  // The picture is built at the screen's size when X11 is used, so Replace's same-size
  // precondition holds.
  producer.picture = std::make_unique<DesktopPicture>(width, height);
  if (producer.grabber) {
    const uint8_t* pixels = producer.grabber->Grab();
    // The first grab replaces the drawn pattern before any consumer exists, so its changed
    // rectangle is not needed.
    if (pixels) producer.picture->Replace(pixels, producer.grabber->stride());
  }

  pw_init(&argc, &argv);
  producer.main_loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(producer.main_loop);
  pw_loop_add_signal(loop, SIGTERM, OnQuitSignal, &producer);
  pw_loop_add_signal(loop, SIGINT, OnQuitSignal, &producer);
  pw_loop_add_signal(loop, SIGUSR1, OnResizeSignal, &producer);

  producer.node = std::make_unique<VideoNode>(loop, options, producer.picture.get());
  // Captures `producer` by reference; this is valid because producer outlives the node, which is
  // reset before main returns.
  producer.node->on_ready = [&producer](uint32_t node_id) {
    producer.ready_at = MonotonicSeconds();
    std::printf("node %u\n", node_id);
    std::fflush(stdout);
    if (!producer.options.node_file.empty() && !WriteNodeFile(producer.options.node_file, node_id))
      std::fprintf(stderr, "lumacast-pw-producer: cannot write %s\n",
                   producer.options.node_file.c_str());
  };
  // A stream error ends the loop, and main returns 1.
  producer.node->on_error = [&producer](const std::string& message) {
    std::fprintf(stderr, "lumacast-pw-producer: %s\n", message.c_str());
    producer.status = 1;
    pw_main_loop_quit(producer.main_loop);
  };
  if (!producer.node->Connect(&error)) {
    std::fprintf(stderr, "lumacast-pw-producer: %s\n", error.c_str());
    producer.status = 1;
  } else {
    spa_source* timer = pw_loop_add_timer(loop, OnTimer, &producer);
    // Example: 30 moves a second gives a period of 33,333,333 nanoseconds, used for both the first
    // expiry and the repeat.
    timespec interval{0, 1000000000L / options.moves_per_second};
    pw_loop_update_timer(loop, timer, &interval, &interval, false);
    pw_main_loop_run(producer.main_loop);
    pw_loop_destroy_source(loop, timer);
  }
  // The node, and so its stream, goes before the loop it was created on.
  producer.node.reset();
  pw_main_loop_destroy(producer.main_loop);
  pw_deinit();
  return producer.status;
}
