// Many document projections one after the other through the main window, against the real
// stand-in box and document services: each start asks the preview service for view addresses,
// the box accepts and opens its view, the PC's document window loads its own, and Escape ends
// the projection. After the last one the document window holds one web page and the browser
// engine of this process runs one renderer process. Prints heap, resident memory, threads and
// file descriptors after the 20th start and at the end.
//
// LUMACAST_SOAK_DOCUMENT_STARTS changes the count (default 50); LUMACAST_SOAK_SECONDS runs for
// that long instead, with figures every 20 starts (scripts/soak.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tests/soak/process_figures.h"
#include "tests/ui/document_projection_fixture.h"

namespace {

using namespace ui_test;
using soak::EnvInt;
using soak::Measure;
using soak::ProcessFigures;

using DocumentProjectionSoakTest = DocumentProjectionFixture;

void Print(const char* when, int starts, const ProcessFigures& f, int pages, int renderers) {
  std::printf("%s %d: %ld kB heap, %ld kB resident, %ld threads, %ld descriptors, %d web pages, "
              "%d renderer processes\n",
              when, starts, f.heap_kb, f.rss_kb, f.threads, f.fds, pages, renderers);
  std::fflush(stdout);
}

TEST_F(DocumentProjectionSoakTest, StartsLeaveOnePageAndOneRenderer) {
  const int run_seconds = EnvInt("LUMACAST_SOAK_SECONDS", 0);
  const int planned = std::max(20, EnvInt("LUMACAST_SOAK_DOCUMENT_STARTS", 50));
  const auto began = std::chrono::steady_clock::now();
  auto keep_going = [&](int start) {
    if (run_seconds <= 0) return start <= planned;
    return start <= 20 ||
           std::chrono::steady_clock::now() - began < std::chrono::seconds(run_seconds);
  };
  auto pages = [&] { return DocumentWindow()->webView()->findChildren<QWebEnginePage*>().size(); };
  ProcessFigures at_20;
  int starts = 0;
  int accepted_by_box = 0;
  for (int start = 1; keep_going(start); ++start) {
    SCOPED_TRACE(start);
    starts = start;
    // The first start waits for the service's conversion of the document, the others only for
    // the view's page.
    ASSERT_TRUE(start == 1 ? StartDocumentProjection() : StartDocumentView());
    EndWithEscape();
    ASSERT_EQ(window_->state(), Pc_State_Idle);
    ASSERT_GE(WaitBoxEvent(box_, "projection_end", 10000), 0);
    accepted_by_box += CountBoxEvents(box_, "projection_start");
    box_.ForgetLines();  // an hour of the box's lines would be most of what this process grows
    if (start == 20 || (run_seconds > 0 && start % 20 == 0)) {
      // The renderer of the page just closed may take a moment to go.
      QTest::qWaitFor([] { return RendererProcesses() <= 1; }, 5000);
      const ProcessFigures now = Measure();
      if (start == 20) at_20 = now;
      Print("document start", start, now, pages(), RendererProcesses());
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(accepted_by_box, starts);
  EXPECT_EQ(pages(), 1);
  EXPECT_TRUE(QTest::qWaitFor([] { return RendererProcesses() == 1; }, 15000))
      << RendererProcesses();
  const ProcessFigures at_end = Measure();
  Print("after document start", starts, at_end, pages(), RendererProcesses());
  std::printf("from start 20 to %d: heap %+.1f %%, resident %+.1f %%, threads %+ld, "
              "descriptors %+ld (%.0f s in all, %.1f s a start)\n",
              starts, 100.0 * (at_end.heap_kb - at_20.heap_kb) / at_20.heap_kb,
              100.0 * (at_end.rss_kb - at_20.rss_kb) / at_20.rss_kb,
              at_end.threads - at_20.threads, at_end.fds - at_20.fds, seconds,
              seconds / starts);
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
