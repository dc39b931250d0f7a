// The logger's lifecycle, files, levels and limits, through real files and a real worker thread.
#include <sys/stat.h>

#include "tests/log4z/log4z_fixture.h"

namespace {

// The banner written as the first line each time the logger starts.
const char kStartedLine[] =
    "-----------------  log4z thread started!   ----------------------------";

class LogerManagerTest : public Log4zFixture {};

// Submit and Stop fail before Start, a second Start fails while running, and Stop and Submit fail
// again once stopped.
TEST_F(LogerManagerTest, StartSubmitStopWritesTimeStampedLines) {
  EXPECT_FALSE(manager_->Submit(0, LOG_LEVEL_INFO, "before start"));
  EXPECT_FALSE(manager_->Stop());
  ASSERT_TRUE(manager_->Start());
  EXPECT_FALSE(manager_->Start());
  EXPECT_EQ(manager_->ActiveLoggers(), 1);
  EXPECT_TRUE(manager_->Submit(0, LOG_LEVEL_INFO, "hello"));
  EXPECT_TRUE(manager_->Submit(0, LOG_LEVEL_FATAL, "bye"));
  ASSERT_TRUE(manager_->Stop());
  EXPECT_FALSE(manager_->Stop());
  EXPECT_FALSE(manager_->Submit(0, LOG_LEVEL_INFO, "after stop"));

  const std::string text = ReadFile(TodayFile());
  const std::vector<std::string> lines = SplitLines(text);
  const std::string stamp = "2026-12-13 10:20:30.456 ";
  // Two start lines, the banner and logger 0's settings, come before the two submitted lines.
  ASSERT_EQ(lines.size(), 4u) << text;
  // Every line is the 24-byte stamp, the level name and a space, the text, then a trailing space
  // before "\r\n".
  EXPECT_EQ(lines[0], stamp + "LOG_ALARM " + kStartedLine + " ");
  EXPECT_EQ(lines[1], stamp + "LOG_ALARM  logger id=0 path=" + dir_ +
                          "/log/ name=lumacast level=0 display=1 ");
  EXPECT_EQ(lines[2], stamp + "LOG_INFO hello ");
  EXPECT_EQ(lines[3], stamp + "LOG_FATAL bye ");
  EXPECT_EQ(manager_->LinesWritten(), 4u);
  // BytesWritten counts every byte, "\r\n" included, so it equals the file's size.
  EXPECT_EQ(manager_->BytesWritten(), text.size());
  EXPECT_EQ(manager_->LinesWaiting(), 0u);
  EXPECT_EQ(manager_->ActiveLoggers(), 0);

  // A stopped logger starts again and appends to the same day's file.
  ASSERT_TRUE(manager_->Start());
  EXPECT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, "again"));
  ASSERT_TRUE(manager_->Stop());
  const std::vector<std::string> after = SplitLines(ReadFile(TodayFile()));
  // The restart writes its two start lines again: 4 + 2 + 1 = 7 lines, the new one last at index
  // 6.
  ASSERT_EQ(after.size(), 7u);
  EXPECT_EQ(after[6], stamp + "LOG_DEBUG again ");
}

TEST_F(LogerManagerTest, LinesQueuedFromSeveralThreadsAreAllWrittenByStop) {
  ASSERT_TRUE(manager_->Start());
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string text = "t" + std::to_string(t) + " n" + std::to_string(i);
        EXPECT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, text.c_str()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(manager_->Stop());  // right away: the queue is still full

  const std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  // Two start lines plus 4 × 300 submitted lines, 1202 in all.
  ASSERT_EQ(lines.size(), 2u + kThreads * kLines);
  int next[kThreads] = {};
  for (size_t i = 2; i < lines.size(); ++i) {
    int t = -1, n = -1;
    // Offset 34 skips the 24-byte stamp and "LOG_DEBUG " (10 bytes), landing on "t<thread>
    // n<index>".
    ASSERT_EQ(sscanf(lines[i].c_str() + 34, "t%d n%d", &t, &n), 2) << lines[i];
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Lines of different threads may interleave in any way; next[t] is the index expected next
    // from thread t.
    EXPECT_EQ(n, next[t]++) << "each thread's lines keep their order";
  }
  EXPECT_EQ(manager_->LinesWaiting(), 0u);
}

// One midnight crossing: the clock before and after, both file paths relative to the log folder,
// and the stamp of the first line after.
struct DayChangeCase {
  const char* name;
  bool monthdir;
  int64_t before;
  int64_t after;
  const char* before_file;
  const char* after_file;
  const char* after_stamp;
};

TEST_F(LogerManagerTest, LinesEitherSideOfMidnightLandInTheFilesOfTheirDays) {
  const DayChangeCase cases[] = {
      {"day", false, LocalMs(2026, 12, 13, 23, 59, 59, 999), LocalMs(2026, 12, 14, 0, 0, 0, 0),
       "lumacast_2026_12_13.log", "lumacast_2026_12_14.log", "2026-12-14 00:00:00.000"},
      {"year with month folders", true, LocalMs(2026, 12, 31, 23, 59, 59, 999),
       LocalMs(2027, 1, 1, 0, 0, 0, 0), "2026_12/lumacast_2026_12_31.log",
       "2027_01/lumacast_2027_01_01.log", "2027-01-01 00:00:00.000"},
  };
  for (const DayChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manager per case gives new settings and files; SetMonthDir is applied before Start.
    manager_.reset(new CLogerManager(MakeEnv()));
    ASSERT_TRUE(manager_->SetMonthDir(0, c.monthdir));
    // The clock is set before Start, so the start lines land in the earlier day's file.
    now_ms_ = c.before;
    ASSERT_TRUE(manager_->Start());
    ASSERT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, "last of the day"));
    // The worker may write the first line after this change, yet it must keep its .999 stamp and
    // stay in the earlier file, so each line's time is the one seen when it was submitted.
    now_ms_ = c.after;
    ASSERT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, "first of the next"));
    ASSERT_TRUE(manager_->Stop());

    const std::vector<std::string> first = SplitLines(ReadFile(dir_ + "/log/" + c.before_file));
    const std::vector<std::string> second = SplitLines(ReadFile(dir_ + "/log/" + c.after_file));
    // The earlier file holds the two start lines and the last line; the later file holds only the
    // one new line, with no start lines.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NE(first[2].find(".999 LOG_DEBUG last of the day "), std::string::npos);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], std::string(c.after_stamp) + " LOG_DEBUG first of the next ");
  }
}

TEST_F(LogerManagerTest, RefusedAndFilteredSubmissions) {
  // A stopped manager refuses even lines its loggers would filter out.
  ASSERT_EQ(manager_->CreateLogger("early", "", LOG_LEVEL_ERROR, false, false, 0), 1);
  EXPECT_FALSE(manager_->Submit(1, LOG_LEVEL_DEBUG, "below the level, not running"));
  ASSERT_TRUE(manager_->Start());
  ASSERT_TRUE(manager_->SetLevel(0, LOG_LEVEL_WARN));
  // LOGGER_MAX is the first id refused; negative levels and levels above LOG_LEVEL_FATAL are
  // refused, as is a null text; a line below the logger's level is still accepted but never
  // written.
  const struct {
    int id;
    int level;
    const char* text;
    bool result;
  } cases[] = {
      {0, LOG_LEVEL_INFO, "below the level", true},  // accepted, not written
      {0, LOG_LEVEL_WARN, "at the level", true},
      {0, LOG_LEVEL_ERROR, "above the level", true},
      {LOGGER_MAX, LOG_LEVEL_ERROR, "id too large", false},
      {-1, LOG_LEVEL_ERROR, "negative id", false},
      {3, LOG_LEVEL_ERROR, "logger never created", false},
      {0, LOG_LEVEL_FATAL + 1, "no such level", false},
      {0, -1, "negative level", false},
      {0, LOG_LEVEL_ERROR, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager_->Submit(c.id, c.level, c.text), c.result) << (c.text ? c.text : "null");
  }
  // The setters check ids and levels just as Submit does.
  EXPECT_FALSE(manager_->SetLevel(0, LOG_LEVEL_FATAL + 1));
  EXPECT_FALSE(manager_->SetLevel(0, -1));
  EXPECT_FALSE(manager_->SetLevel(LOGGER_MAX, 0));
  EXPECT_FALSE(manager_->SetDisplay(LOGGER_MAX, true));
  EXPECT_FALSE(manager_->SetMonthDir(-1, true));
  EXPECT_FALSE(manager_->SetLimitSize(LOGGER_MAX, 1));
  ASSERT_TRUE(manager_->Stop());

  const std::string text = ReadFile(TodayFile());
  EXPECT_EQ(text.find("below the level"), std::string::npos);
  EXPECT_NE(text.find("LOG_WARN at the level"), std::string::npos);
  EXPECT_NE(text.find("LOG_ERROR above the level"), std::string::npos);
  EXPECT_EQ(SplitLines(text).size(), 5u);  // the start line, two logger lines, two submitted
}

TEST_F(LogerManagerTest, LongTextKeepsItsFirst2047Bytes) {
  const std::string ascii(3000, 'x');
  // A three-byte character straddling the cut is left out whole rather than split.
  const std::string utf8 = std::string(2045, 'a') + "\xE4\xB8\xAD" + std::string(100, 'b');
  ASSERT_TRUE(manager_->Start());
  ASSERT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, ascii.c_str()));
  ASSERT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, utf8.c_str()));
  ASSERT_TRUE(manager_->Stop());
  const std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "2026-12-13 10:20:30.456 LOG_DEBUG " + std::string(2047, 'x') + " ");
  EXPECT_EQ(lines[3], "2026-12-13 10:20:30.456 LOG_DEBUG " + std::string(2045, 'a') + " ");
}

// The worker writes into an unlinked file until it reopens the file by name; a reopen therefore
// shows as a new file holding the lines from the one that found the limit exceeded.
TEST_F(LogerManagerTest, SizeLimitReopensTheSameFileName) {
  const struct {
    int limit_mb;  // as given to SetLimitSize
    bool reopens;
  } cases[] = {{1, true}, {4096, false}, {-1, false}, {0, false}};
  const std::string chunk(1000, 'z');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit_mb);
    manager_.reset(new CLogerManager(MakeEnv()));
    ASSERT_TRUE(manager_->SetLimitSize(0, c.limit_mb));
    ASSERT_TRUE(manager_->Start());
    // Waiting for the two start lines counts them in start_bytes and ensures the worker holds the
    // file open before its name is removed.
    WaitWritten(2);
    // The worker keeps writing through its open descriptor, so later lines are invisible at this
    // path until a reopen creates the name again.
    ASSERT_EQ(unlink(TodayFile().c_str()), 0);
    const uint64_t start_bytes = manager_->BytesWritten();
    constexpr int kLines = 1300;  // about 1.3 MB
    for (int i = 0; i < kLines; ++i) {
      // Each text is a six-digit number, 100000 plus i, followed by 1000 'z', so every line has
      // the same length and its index sits at offset 34.
      const std::string text = std::to_string(100000 + i) + chunk;
      ASSERT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, text.c_str()));
    }
    ASSERT_TRUE(manager_->Stop());
    if (!c.reopens) {
      // Without a reopen the name stays unlinked, so nothing exists at that path.
      EXPECT_FALSE(FileExists(TodayFile()));
      continue;
    }
    const std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
    ASSERT_FALSE(lines.empty());
    // Adds back the two "\r\n" bytes that SplitLines removed: 24 + 10 + 1006 + 1 + 2 = 1043 bytes
    // per line.
    const size_t line_size = lines[0].size() + 2;
    // The first line that found more than 1 MiB already written opened the new file.
    const uint64_t first = (1048576 - start_bytes) / line_size + 1;
    EXPECT_EQ(lines[0].substr(34, 6), std::to_string(100000 + first));
    EXPECT_EQ(lines.size(), kLines - first);
  }
}

TEST_F(LogerManagerTest, CreateLoggerNamesPathsAndIds) {
  // Surrounding whitespace is trimmed and backslashes become slashes, giving dir_/other/deep/.
  const std::string raw_path = " \t" + dir_ + "\\other\\deep \r\n";
  EXPECT_EQ(manager_->CreateLogger("net", raw_path.c_str(), LOG_LEVEL_DEBUG, false, false, 0), 1);
  // A repeated name returns the existing id and takes the new level, INFO, so the DEBUG line at
  // 548 is dropped; the empty path keeps the earlier folder, as the file read at 552 shows.
  EXPECT_EQ(manager_->CreateLogger("net", "", LOG_LEVEL_INFO, false, false, 0), 1);
  EXPECT_EQ(manager_->CreateLogger("plain", "", LOG_LEVEL_DEBUG, false, false, 0), 2);
  // An empty or null name is refused with -1 and a console message.
  EXPECT_EQ(manager_->CreateLogger("", "", LOG_LEVEL_DEBUG, false, false, 0), -1);
  EXPECT_EQ(manager_->CreateLogger(nullptr, "", LOG_LEVEL_DEBUG, false, false, 0), -1);
  // Logger 0 keeps its executable name when configured under "Main".
  EXPECT_EQ(manager_->CreateLogger("Main", "", LOG_LEVEL_DEBUG, false, false, 0), 0);
  EXPECT_EQ(manager_->LoggerIdByName("net"), 1);
  EXPECT_EQ(manager_->LoggerIdByName("nobody"), -1);
  // Logger 0, "net" and "plain".
  EXPECT_EQ(manager_->ActiveLoggers(), 3);

  ASSERT_TRUE(manager_->Start());
  EXPECT_TRUE(manager_->Submit(1, LOG_LEVEL_DEBUG, "below the updated level"));
  EXPECT_TRUE(manager_->Submit(1, LOG_LEVEL_INFO, "to net"));
  EXPECT_TRUE(manager_->Submit(2, LOG_LEVEL_INFO, "to plain"));
  ASSERT_TRUE(manager_->Stop());
  const std::string net = ReadFile(dir_ + "/other/deep/net_2026_12_13.log");
  // Only the INFO line: the start lines all go to logger 0's file.
  EXPECT_EQ(SplitLines(net).size(), 1u);
  EXPECT_NE(net.find("LOG_INFO to net"), std::string::npos);
  EXPECT_NE(ReadFile(LogFile(2026, 12, 13, "plain")).find("to plain"), std::string::npos);
  EXPECT_NE(ReadFile(TodayFile()).find(" logger id=1 path=" + dir_ + "/other/deep/ name=net"),
            std::string::npos);

  // Ids 3 to LOGGER_MAX - 1 fill the table, so the next creation has no id left.
  for (int id = 3; id < LOGGER_MAX; ++id) {
    const std::string name = "n" + std::to_string(id);
    EXPECT_EQ(manager_->CreateLogger(name.c_str(), "", 0, false, false, 0), id);
  }
  EXPECT_EQ(manager_->CreateLogger("one too many", "", 0, false, false, 0), -1);
  // Offset 0: the empty-name error came before Start, so it is the console's first output.
  EXPECT_EQ(Console().find("log4z: create logger error, name is empty ! \r\n"), 0u);
  EXPECT_NE(Console().find("log4z: CreateLogger can not create|writeover, because loggerid need < "
                           "LOGGER_MAX! \r\n"),
            std::string::npos);
}

TEST_F(LogerManagerTest, AFileThatCannotBeOpenedDisablesItsLogger) {
  const std::string blocker = dir_ + "/not_a_folder";
  // A regular file where the logger's folder should be makes the worker's open fail.
  ASSERT_EQ(close(open(blocker.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const std::string path = blocker + "/sub";
  // Creation succeeds; the failure appears only when the worker tries to open the file.
  ASSERT_EQ(manager_->CreateLogger("blocked", path.c_str(), 0, false, false, 0), 1);
  ASSERT_TRUE(manager_->Start());
  EXPECT_TRUE(manager_->Submit(1, LOG_LEVEL_DEBUG, "lost"));
  // Waits until the worker disables logger 1 and ActiveLoggers drops from 2 to 1.
  for (int i = 0; i < 5000 && manager_->ActiveLoggers() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(manager_->ActiveLoggers(), 1);
  // A disabled logger refuses further lines while logger 0 goes on working.
  EXPECT_FALSE(manager_->Submit(1, LOG_LEVEL_DEBUG, "refused"));
  EXPECT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, "main still works"));
  ASSERT_TRUE(manager_->Stop());
  EXPECT_NE(Console().find("log4z: Run can not update file, open file false! \r\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(TodayFile()).find("main still works"), std::string::npos);
}

TEST_F(LogerManagerTest, LogFolderAndFileAreCreatedPrivate) {
  // The usual umask would leave a file made with the default mode readable by everyone.
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(manager_->Start());
  ASSERT_TRUE(manager_->Stop());
  umask(old_mask);
  struct stat info;
  ASSERT_EQ(stat((dir_ + "/log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(TodayFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Destroying a running manager without Stop must still write the queue: 2 start lines plus 100 =
// 102.
TEST_F(LogerManagerTest, DestructionWritesWhatIsQueued) {
  ASSERT_TRUE(manager_->Start());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(manager_->Submit(0, LOG_LEVEL_DEBUG, "queued"));
  manager_.reset();
  EXPECT_EQ(SplitLines(ReadFile(TodayFile())).size(), 102u);
}

}  // namespace
