// The submitting thread's console echo: ANSI colours on a terminal (a real pseudo-terminal here),
// plain text on a pipe, nothing with display off.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include "tests/log4z/log4z_fixture.h"

namespace {

// A pseudo-terminal in raw mode: what is written to `slave` is read back unchanged from `master`.
class Pty {
 public:
  // Opens the master side, grants and unlocks it, then opens the slave by its name; any failure
  // leaves slave_ at -1, which the tests check before using the terminal.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios mode;
    if (slave_ >= 0 && tcgetattr(slave_, &mode) == 0) {
      // Without raw mode the line discipline may rewrite output bytes, for example translating
      // newlines, and the echo read from the master would no longer match the expected strings
      // byte for byte.
      cfmakeraw(&mode);
      tcsetattr(slave_, TCSANOW, &mode);
    }
  }
  // Each descriptor is closed only if it was opened; the slave goes first.
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int slave() const { return slave_; }
  std::string ReadAvailable() {
    std::string text;
    pollfd p = {master_, POLLIN, 0};
    // The terminal passes bytes on asynchronously: wait for the first, then take what follows.
    for (int wait_ms = 1000; poll(&p, 1, wait_ms) == 1; wait_ms = 20) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof(buffer));
      // A read error or end of data stops the collection and returns whatever was gathered so far.
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Attribute values 0 to 7 each map to one ANSI foreground sequence; 0 maps to the empty string, so
// no sequence is written for it.
TEST(ConsoleColourTest, AttributeBitsMapToAnsiColours) {
  const struct {
    int attribute;
    const char* sequence;
  } cases[] = {{0, ""},         {1, "\033[34m"}, {2, "\033[32m"}, {3, "\033[36m"},
               {4, "\033[31m"}, {5, "\033[35m"}, {6, "\033[33m"}, {7, "\033[37m"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Log4zConsole::ColourSequence(c.attribute), c.sequence) << c.attribute;
  }
}

class ConsoleEchoTest : public Log4zFixture {};

TEST_F(ConsoleEchoTest, TerminalLinesCarryTheLevelColourAndResetAfterwards) {
  Pty pty;
  ASSERT_GE(pty.slave(), 0);
  // The console is given the slave descriptor, which is a terminal, so IsTerminal must report true
  // and escape sequences are expected.
  Log4zConsole terminal(pty.slave());
  ASSERT_TRUE(terminal.IsTerminal());
  Log4zEnv env = MakeEnv();
  env.console = &terminal;
  CLogerManager manager(env);
  ASSERT_TRUE(manager.Start());
  // Drains the lines echoed by Start, so each later read holds only the echo of one submitted
  // line.
  pty.ReadAvailable();  // the start lines

  // The fixture's clock is fixed to this local time, so every echoed line carries the same stamp.
  const std::string stamp = "2026-12-13 10:20:30.456 ";
  const struct {
    int level;
    std::string echo;
  } cases[] = {
      {LOG_LEVEL_DEBUG, stamp + "LOG_DEBUG text \r\n"},
      {LOG_LEVEL_INFO, "\033[36m" + stamp + "LOG_INFO text \r\n\033[0m"},
      {LOG_LEVEL_WARN, "\033[33m" + stamp + "LOG_WARN text \r\n\033[0m"},
      {LOG_LEVEL_ERROR, "\033[31m" + stamp + "LOG_ERROR text \r\n\033[0m"},
      {LOG_LEVEL_ALARM, "\033[32m" + stamp + "LOG_ALARM text \r\n\033[0m"},
      {LOG_LEVEL_FATAL, "\033[35m" + stamp + "LOG_FATAL text \r\n\033[0m"},
  };
  // A debug line carries no colour and no reset; every other level is wrapped in its colour
  // sequence, with "\033[0m" after the "\r\n". The echo must reach the master within
  // ReadAvailable's first poll after Submit returns, matching an echo written by the submitting
  // thread.
  for (const auto& c : cases) {
    ASSERT_TRUE(manager.Submit(0, c.level, "text"));
    EXPECT_EQ(pty.ReadAvailable(), c.echo) << c.level;
  }
  ASSERT_TRUE(manager.Stop());
}

TEST_F(ConsoleEchoTest, PipesGetPlainLinesAndDisplayOffGetsNone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe is not a terminal, so the console must write no escape sequences at all.
  Log4zConsole piped(fds[1]);
  EXPECT_FALSE(piped.IsTerminal());
  Log4zEnv env = MakeEnv();
  env.console = &piped;
  {
    CLogerManager manager(env);
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(manager.Submit(0, LOG_LEVEL_WARN, "shown"));
    ASSERT_TRUE(manager.SetDisplay(0, false));
    ASSERT_TRUE(manager.Submit(0, LOG_LEVEL_WARN, "hidden"));
    ASSERT_TRUE(manager.Stop());
  }
  // Closing the only write end lets read return 0 once the pipe is drained, which ends the loop
  // below.
  close(fds[1]);
  std::string echoed;
  char buffer[4096];
  // Reading only after Stop works because the few echoed lines fit in the pipe's buffer; a larger
  // echo would block the writer with no reader.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) echoed.append(buffer, n);
  close(fds[0]);
  EXPECT_EQ(echoed.find('\033'), std::string::npos);
  EXPECT_NE(echoed.find("2026-12-13 10:20:30.456 LOG_WARN shown \r\n"), std::string::npos);
  EXPECT_EQ(echoed.find("hidden"), std::string::npos);
  // The file has both: display only governs the echo.
  EXPECT_NE(ReadFile(TodayFile()).find("LOG_WARN hidden"), std::string::npos);
}

}  // namespace
