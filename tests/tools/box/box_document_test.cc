// The real lumacast-box shows a document projection: it opens the view address in its browser
// view, pages it on the PC's commands as a TV box does (Down and Up keys), calls the page's
// notes switch on its remote's button (SIGUSR2), and reports the page the view shows. The view
// pages come from a small HTTP server of the test that keeps the view page contract: Up and Down
// change dts_currentPage, dts_showOrHideNotes() toggles the notes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_error_code.pb.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/box/control_client.h"
#include "tests/tools/box/view_page_server.h"

namespace {

constexpr const char* kBoxIp = "127.0.0.27";
constexpr const char* kWebIp = "127.0.0.1";
constexpr const char* kOtherIp = "127.0.0.25";
constexpr const char* kToken = "0123456789abcdef";
// The browser engine's first start and load, on a busy machine.
constexpr int kLoadMs = 60000;
constexpr int kWaitMs = 10000;

// Five pages; every switch of the notes is seen by the server.
const char kViewPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>view</title></head><body>
<script>
var dts_currentPage = 1;
var dts_pageCount = 5;
var notesShown = false;
function dts_showOrHideNotes() {
  notesShown = !notesShown;
  fetch("/notes?shown=" + (notesShown ? 1 : 0), {cache: "no-store"});
}
document.addEventListener("keydown", function (event) {
  if (event.key == "ArrowDown" && dts_currentPage < dts_pageCount) dts_currentPage++;
  else if (event.key == "ArrowUp" && dts_currentPage > 1) dts_currentPage--;
});
</script></body></html>
)HTML";

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The parent of `pid` (0 when unknown), from /proc/PID/stat: "pid (name) state ppid ...".
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  return static_cast<pid_t>(strtol(stat.c_str() + name_end + 3, nullptr, 10));
}

// The browser engine's renderer processes of the program `box`: the children of its zygote
// processes (which keep the zygote's command line).
std::vector<pid_t> RenderersOf(pid_t box) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(strtol(entry->d_name, nullptr, 10));
    if (pid <= 0) continue;
    const std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (command.find("QtWebEngineProcess") == std::string::npos) continue;
    const pid_t parent = ParentOf(pid);
    if (parent != box && parent > 1 && ParentOf(parent) == box) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

class BoxDocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The browser engine does not start as root with its sandbox; the box never turns it off.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }

  void SetUp() override {
    web_.AddPage("/view", kViewPage);
    web_.AddPage("/notes", "");
    ASSERT_TRUE(web_.Start(kWebIp));
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const std::string& line : box_.lines()) {
      if (!JsonField(line, "event").empty()) fprintf(stderr, "box: %s\n", line.c_str());
    }
  }

  // Starts the box and a document projection of `address`.
  void Project(const std::string& address) {
    ASSERT_TRUE(box_.Start(LUMACAST_BOX_PATH, kBoxIp));
    ASSERT_TRUE(pc_.Connect(kBoxIp, box_.control_port()));
    Start(address);
  }

  void Start(const std::string& address) {
    mmp::StartProjectionRequestInNoStreamMode request;
    request.set_self_ip("127.0.0.1");
    request.set_self_app_version("mmpcds_version=1.0.1.20150827");
    request.set_file_url(address);
    request.set_file_suffix("pptx");
    ASSERT_TRUE(pc_.Send(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, request));
    auto answer = pc_.WaitFrame(mmp::DS_START_PROJECTION_RESPONSE, kWaitMs);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(static_cast<mmp::StartProjectionResponse&>(*answer).code(), mmp::OK);
  }

  // Sends a paging command and waits for the box's confirmation.
  void Page(int id, mmp::NoStreamProjectionCommand command) {
    mmp::NoStreamProjectionCommandRequest request;
    request.set_self_ip("127.0.0.1");
    request.set_command_id(id);
    request.set_projection_command(command);
    ASSERT_TRUE(pc_.Send(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, request));
    auto answer = pc_.WaitFrame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, kWaitMs);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(static_cast<mmp::NoStreamProjectionCommandResponse&>(*answer).command_id(), id);
  }

  // The first "document_page" line from `from` on that shows `page` of `count`; its index.
  int WaitPage(int page, int count, size_t from, int timeout_ms = kWaitMs) {
    return box_.WaitLine(
        [&](const std::string& line) {
          return IsEvent(line, "document_page") && JsonNumber(line, "page") == page &&
                 JsonNumber(line, "count") == count;
        },
        timeout_ms, from);
  }

  // A statistics line from `from` on that shows `page` of `count`.
  int WaitStatistics(int page, int count, size_t from) {
    return box_.WaitLine(
        [&](const std::string& line) {
          return JsonField(line, "event").empty() && JsonNumber(line, "document_page") == page &&
                 JsonNumber(line, "document_pages") == count &&
                 !JsonField(line, "document_page").empty();
        },
        kWaitMs, from);
  }

  ViewPageServer web_;
  BoxProcess box_;
  ControlClient pc_;
};

TEST_F(BoxDocumentTest, PagesTheViewAsThePcCommandsAndReportsItsPage) {
  Project(web_.Url(std::string("/view?viewToken=") + kToken));
  // The first command comes before the view has loaded: it waits for the page to take keys.
  const struct {
    mmp::NoStreamProjectionCommand command;
    int page;
  } kSteps[] = {{mmp::NoStreamProjectionCommand_Next, 2},
                {mmp::NoStreamProjectionCommand_Next, 3},
                {mmp::NoStreamProjectionCommand_Pre, 2}};
  size_t from = 0;
  int id = 1;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.page);
    Page(id, step.command);
    const int command = box_.WaitEvent("document_command", kLoadMs, from);
    ASSERT_GE(command, 0);
    EXPECT_EQ(JsonNumber(box_.line(command), "id"), id);
    EXPECT_EQ(JsonField(box_.line(command), "done"), "true");
    const int page = WaitPage(step.page, 5, from);
    ASSERT_GE(page, 0);
    from = static_cast<size_t>(std::max(command, page)) + 1;
    ++id;
  }
  EXPECT_EQ(web_.Requests("/view?viewToken="), 1);
  EXPECT_GE(WaitStatistics(2, 5, from), 0);

  // The remote's notes button, twice: the page's switch runs each time.
  for (const char* shown : {"/notes?shown=1", "/notes?shown=0"}) {
    SCOPED_TRACE(shown);
    box_.Signal(SIGUSR2);
    const int notes = box_.WaitEvent("document_notes", kWaitMs, from);
    ASSERT_GE(notes, 0);
    EXPECT_EQ(JsonField(box_.line(notes), "called"), "true");
    EXPECT_TRUE(web_.WaitRequests(shown, 1, kWaitMs));
    from = static_cast<size_t>(notes) + 1;
  }

  // Reload loads the page again, which starts on its first page.
  Page(id++, mmp::NoStreamProjectionCommand_Reload);
  ASSERT_GE(box_.WaitEvent("document_loaded", kLoadMs, from), 0);
  ASSERT_GE(WaitPage(1, 5, from), 0);
  EXPECT_EQ(web_.Requests("/view?viewToken="), 2);

  // The PC stops: the view ends and the box no longer reports a page.
  mmp::StopProjectionRequest stop;
  stop.set_self_ip("127.0.0.1");
  stop.set_reason(mmp::NORMAL);
  ASSERT_TRUE(pc_.Send(mmp::DS_STOP_PROJECTION_REQUEST, stop));
  const int closed = box_.WaitEvent("document_closed", kWaitMs, from);
  ASSERT_GE(closed, 0);
  EXPECT_GE(WaitStatistics(0, 0, static_cast<size_t>(closed)), 0);

  EXPECT_EQ(box_.Finish(), 0);
  // The view token is a secret of the document: no line shows it whole.
  for (const std::string& line : box_.lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
}

TEST_F(BoxDocumentTest, LoadsThePageAgainWhenItsRendererIsLost) {
  Project(web_.Url("/view?viewToken=0123456789"));
  Page(1, mmp::NoStreamProjectionCommand_Next);
  ASSERT_GE(WaitPage(2, 5, 0, kLoadMs), 0);
  const std::vector<pid_t> renderers = RenderersOf(box_.pid());
  ASSERT_FALSE(renderers.empty());
  for (pid_t renderer : renderers) kill(renderer, SIGKILL);

  const int ended = box_.WaitEvent("document_renderer_ended", kWaitMs);
  ASSERT_GE(ended, 0);
  EXPECT_EQ(JsonField(box_.line(ended), "reloaded"), "true");
  // The page comes back on its first page, and takes the PC's commands again.
  ASSERT_GE(box_.WaitEvent("document_loaded", kLoadMs, static_cast<size_t>(ended)), 0);
  ASSERT_GE(WaitPage(1, 5, static_cast<size_t>(ended)), 0);
  Page(2, mmp::NoStreamProjectionCommand_Next);
  EXPECT_GE(WaitPage(2, 5, static_cast<size_t>(ended), kLoadMs), 0);
  EXPECT_EQ(web_.Requests("/view?viewToken="), 2);
  EXPECT_EQ(box_.Finish(), 0);
}

TEST_F(BoxDocumentTest, RefusesAddressesThatAreNotWebPages) {
  const char* kAddresses[] = {
      "file:///etc/hostname",       "javascript:dts_showOrHideNotes()", "ftp://127.0.0.1/view",
      "data:text/html,<p>view</p>", "view?viewToken=0123456789",        "http:///view",
  };
  ASSERT_TRUE(box_.Start(LUMACAST_BOX_PATH, kBoxIp));
  ASSERT_TRUE(pc_.Connect(kBoxIp, box_.control_port()));
  size_t from = 0;
  for (const char* address : kAddresses) {
    SCOPED_TRACE(address);
    Start(address);  // each replaces the one before
    const int refused = box_.WaitEvent("document_refused", kWaitMs, from);
    ASSERT_GE(refused, 0);
    EXPECT_FALSE(JsonField(box_.line(refused), "why").empty());
    from = static_cast<size_t>(refused) + 1;
  }
  // Nothing is open to page.
  Page(1, mmp::NoStreamProjectionCommand_Next);
  const int command = box_.WaitEvent("document_command", kWaitMs, from);
  ASSERT_GE(command, 0);
  EXPECT_EQ(JsonField(box_.line(command), "done"), "false");
  EXPECT_LT(box_.WaitEvent("document_open", 0), 0);
  EXPECT_EQ(box_.Finish(), 0);
}

TEST_F(BoxDocumentTest, KeepsTheViewOnTheOriginOfItsAddress) {
  ViewPageServer other;
  other.AddPage("/elsewhere", kViewPage);
  ASSERT_TRUE(other.Start(kOtherIp));
  // A view page that fetches a picture from another server and soon tries to go there, at times
  // while it still loads (the refused navigation then cuts its load short).
  const std::string leaving =
      "<!DOCTYPE html><html><body><script>\n"
      "var dts_currentPage = 1, dts_pageCount = 1;\n"
      "new Image().src = '" +
      other.Url("/picture.png") +
      "';\n"
      "setTimeout(function () { location.href = '" +
      other.Url("/elsewhere") +
      "'; }, 50);\n"
      "</script></body></html>\n";
  web_.AddPage("/leave", leaving);
  Project(web_.Url("/leave?viewToken=0123456789"));
  ASSERT_GE(WaitPage(1, 1, 0, kLoadMs), 0);
  for (const char* kind : {"request", "navigation"}) {
    SCOPED_TRACE(kind);
    const int blocked = box_.WaitLine(
        [&](const std::string& line) {
          return IsEvent(line, "document_blocked") && JsonField(line, "kind") == kind;
        },
        kWaitMs);
    ASSERT_GE(blocked, 0);
    EXPECT_NE(JsonField(box_.line(blocked), "url").find(kOtherIp), std::string::npos);
  }
  EXPECT_EQ(other.Requests(""), 0);
  EXPECT_EQ(box_.Finish(), 0);
}

}  // namespace
