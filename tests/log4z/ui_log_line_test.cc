// The interface's "[pc_ui]" line: its layout, its bound, and its way into the main logger's file.
#include <sys/wait.h>

#include <cstring>

#include "log4z/log4z_paths.h"
#include "log4z/ui_log_line.h"
#include "tests/log4z/log4z_fixture.h"

namespace {

class UiLogLineTest : public Log4zFixture {
 protected:
  // An empty string when the file holds no complete line.
  std::string LastLine() {
    const std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
    return lines.empty() ? std::string() : lines.back();
  }
};

TEST_F(UiLogLineTest, PiecesFileNameAndLineNumber) {
  ASSERT_TRUE(manager_->Start());
  {
    // The line is "[pc_ui] ", the pieces, then " ( " with the file name stripped of its folders, "
    // ) : " and the line number.
    UiLogLine line(LOG_LEVEL_DEBUG, manager_.get());
    line << "loadFinished";
    EXPECT_TRUE(line.Submit("/src/ui/no_stream_projection_dialog.cpp", 53));
  }
  {
    UiLogLine line(LOG_LEVEL_WARN, manager_.get());
    // Strings, chars, signed and unsigned integers (even above the int range) and bools, which
    // print as 1, are all appended as text.
    line << "code " << std::string("A1B2") << " len " << 4 << ' ' << -7L << " " << 3000000000u
         << " " << true;
    EXPECT_TRUE(line.Submit("glimmer_qt_win.cpp", 7));
  }
  ASSERT_TRUE(manager_->Stop());
  const std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2],
            "2026-12-13 10:20:30.456 LOG_DEBUG [pc_ui] loadFinished ( "
            "no_stream_projection_dialog.cpp ) : 53 ");
  EXPECT_EQ(lines[3],
            "2026-12-13 10:20:30.456 LOG_WARN [pc_ui] code A1B2 len 4 -7 3000000000 1 ( "
            "glimmer_qt_win.cpp ) : 7 ");
}

TEST_F(UiLogLineTest, AFullBufferEndsAtItsLastByteAndDropsLaterPieces) {
  ASSERT_TRUE(manager_->Start());
  {
    UiLogLine line(LOG_LEVEL_DEBUG, manager_.get());
    // "[pc_ui] " (8 bytes) plus 2030 'p' makes 2038; 9 more bytes reach 2047, so "012345678" fits,
    // and the rest, 42 and the file-and-line suffix are all dropped.
    line << std::string(2030, 'p').c_str() << "0123456789abcdefghij" << 42;
    line.Submit("x.cpp", 1);
  }
  ASSERT_TRUE(manager_->Stop());
  const std::string expected =
      std::string("[pc_ui] ") + std::string(2030, 'p') + "012345678";  // 2048 - 1 bytes
  ASSERT_EQ(expected.size(), 2047u);
  EXPECT_EQ(LastLine(), "2026-12-13 10:20:30.456 LOG_DEBUG " + expected + " ");
}

TEST_F(UiLogLineTest, EachThreadBuildsInItsOwnBuffer) {
  ASSERT_TRUE(manager_->Start());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        UiLogLine line(LOG_LEVEL_DEBUG, manager_.get());
        // t appears three times; if threads shared one buffer, pieces of different threads would
        // mix and the three values would disagree.
        line << "thread " << t << " piece " << i << " end " << t;
        line.Submit("t.cpp", t);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(manager_->Stop());
  const std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  // Two start lines plus 4 × 200.
  ASSERT_EQ(lines.size(), 802u);
  for (size_t i = 2; i < lines.size(); ++i) {
    int t = -1, piece = -1, end = -1, line_number = -1;
    ASSERT_EQ(sscanf(lines[i].c_str() + 34, "[pc_ui] thread %d piece %d end %d ( t.cpp ) : %d", &t,
                     &piece, &end, &line_number),
              4)
        << lines[i];
    EXPECT_EQ(t, end);
    EXPECT_EQ(t, line_number);
  }
}

// A real process: the macros reach the process-wide logger, whose files go to LUMACAST_LOG_DIR
// under the executable's name, and lines still queued at exit are written.
TEST(UiLogMacroTest, ProcessWideLoggerWritesQueuedLinesAtExit) {
  char pattern[] = "/tmp/log4z_macro_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = std::string(pattern) + "/logs";
  // The child runs the process-wide logger and its destruction at exit in a process of its own,
  // leaving this test binary's state untouched.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set before Instance() is first used, so the process-wide logger's default folder is dir.
    setenv("LUMACAST_LOG_DIR", dir.c_str(), 1);
    const int null_fd = open("/dev/null", O_WRONLY);  // the console echo
    // Exit codes 3 and 2 mark setup failures, which the parent's check on WEXITSTATUS reports.
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) _exit(3);
    if (!ILog4zManager::Instance()->Start()) _exit(2);
    for (int i = 0; i < 50; ++i) PC_UI_LOG_DEBUG("line " << i);
    PC_UI_LOG_WARN("refused " << std::string("ABCDE"));
    exit(0);  // no Stop: the manager's destruction at exit writes the queue
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The file of the child's day: today's, or yesterday's when the child ran across midnight.
  auto day_file = [&dir](time_t when) {
    tm local;
    localtime_r(&when, &local);
    char name[64];
    snprintf(name, sizeof(name), "/%s_%04d_%02d_%02d.log", Log4zExecutableName().c_str(),
             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return dir + name;
  };
  const time_t now = time(nullptr);
  std::string text = ReadFile(day_file(now));
  // Falling back one hour covers a child that started before midnight and wrote its lines into the
  // previous day's file.
  if (text.empty()) text = ReadFile(day_file(now - 3600));
  const std::vector<std::string> lines = SplitLines(text);
  // Two start lines, 50 debug lines and the warning: "refused" is only text, and the line is
  // written.
  ASSERT_EQ(lines.size(), 53u) << text;
  // Logger 0 is named after the executable, and its path is dir with a trailing slash.
  EXPECT_NE(lines[1].find(" logger id=0 path=" + dir + "/ name=ui_log_line_test level=0"),
            std::string::npos);
  EXPECT_NE(lines[2].find(" LOG_DEBUG [pc_ui] line 0 ( ui_log_line_test.cc ) : "),
            std::string::npos);
  EXPECT_NE(lines[52].find(" LOG_WARN [pc_ui] refused ABCDE ( ui_log_line_test.cc ) : "),
            std::string::npos);
  const std::string command = std::string("rm -rf '") + pattern + "'";
  ASSERT_EQ(system(command.c_str()), 0);
}

}  // namespace
