// Many desktop projections one after the other, each started, shown by a stand-in box and
// stopped through the media sender's facade in this process: after the 200th the process holds
// no more heap than after the 20th (see the bound below), and exactly as many threads and file
// descriptors. LUMACAST_SOAK_CYCLES changes the count; scripts/soak.sh runs it for an hour.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/platform/xvfb_server.h"
#include "tests/soak/process_figures.h"
#include "tools/box/box_receiver.h"
#include "virtual_camera/desktop_capture_proxy.h"

namespace {

using soak::EnvInt;
using soak::Measure;
using soak::ProcessFigures;

TEST(DesktopProjectionSoakTest, StartAndStopLeaveNothingBehind) {
  XvfbServer server(1280, 720);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.name(), 1);
  // A desktop always has clients: this one stays, so the server never resets between two
  // projections (an X server with no client left resets and refuses connections meanwhile).
  Display* painter = XOpenDisplay(server.name());
  ASSERT_NE(painter, nullptr);
  DrawOnRoot(painter, 0, 0, 1280, 720, [](int x, int y) { return (x / 5) << 16 | (y / 3) << 8; });

  const int port = 26111;
  const std::string box_ip = "127.0.0.11";
  DesktopCaptureProxy proxy;
  // LUMACAST_SOAK_SECONDS runs for that long instead of a number of projections, each held for
  // LUMACAST_SOAK_HOLD_MS after its first picture, with figures every 20 projections.
  const int run_seconds = EnvInt("LUMACAST_SOAK_SECONDS", 0);
  const int hold_ms = EnvInt("LUMACAST_SOAK_HOLD_MS", 0);
  const int planned = std::max(20, EnvInt("LUMACAST_SOAK_CYCLES", 200));
  ProcessFigures at_20;
  const auto start = std::chrono::steady_clock::now();
  auto keep_going = [&](int cycle) {
    if (run_seconds <= 0) return cycle <= planned;
    return cycle <= 20 || std::chrono::steady_clock::now() - start < std::chrono::seconds(run_seconds);
  };
  int cycles = 0;
  for (int cycle = 1; keep_going(cycle); ++cycle) {
    cycles = cycle;
    BoxConfig config;
    config.listen_address = box_ip;
    config.rtp_port = port;
    config.pc_address = "127.0.0.1";
    config.pc_rtcp_port = port + 9;
    config.receive_buffer_bytes = 1 << 20;
    config.stream.decode = false;  // the box's decoder is not what this run measures
    auto box = std::make_unique<BoxReceiver>(config, nullptr);
    ASSERT_EQ(box->Start(), 0) << "cycle " << cycle;
    const std::string ips[1] = {box_ip};
    ASSERT_EQ(proxy.startDesktopCapture(ips, 1, port, 0, "1.0.9.1"), 0) << "cycle " << cycle;
    // The projection counts once the box has a whole picture.
    for (int i = 0; i < 2000 && box->stats().frames_complete == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(box->stats().frames_complete, 0) << "cycle " << cycle << ": nothing reached the box";
    if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    EXPECT_EQ(proxy.stopDesktopCapture(), 0);
    box.reset();  // figures are taken with no box, as after the last projection
    if (cycle == 20) at_20 = Measure();
    if (run_seconds > 0 && cycle % 20 == 0) {
      const ProcessFigures now = Measure();
      std::printf("projection %d: %ld kB heap, %ld kB resident, %ld threads, %ld descriptors\n",
                  cycle, now.heap_kb, now.rss_kb, now.threads, now.fds);
      std::fflush(stdout);
    }
  }
  const ProcessFigures at_end = Measure();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("after projection 20: %ld kB heap, %ld kB resident, %ld threads, %ld descriptors\n"
              "after projection %d: %ld kB heap (%+.1f %%), %ld kB resident, %ld threads, "
              "%ld descriptors (%.0f s in all)\n",
              at_20.heap_kb, at_20.rss_kb, at_20.threads, at_20.fds, cycles, at_end.heap_kb,
              100.0 * (at_end.heap_kb - at_20.heap_kb) / at_20.heap_kb, at_end.rss_kb,
              at_end.threads, at_end.fds, seconds);
  XCloseDisplay(painter);
  // The heap in use is the measure: resident memory also holds the free lists of glibc's
  // per-thread arenas, which fill up over the first few dozen projections and then stay. Between
  // projections the sender keeps only about 200 kB, so 5 % of it is less than the first-use
  // caches of the C library and the X and codec libraries (about 20 kB, filled by projection
  // 100 and flat after); the bound is 5 % or 48 kB, which a leak of 300 bytes per projection
  // still exceeds.
  EXPECT_LE(at_end.heap_kb, std::max(at_20.heap_kb * 105 / 100, at_20.heap_kb + 48));
  EXPECT_EQ(at_end.threads, at_20.threads);
  EXPECT_EQ(at_end.fds, at_20.fds);
}

}  // namespace
