// `lumacast-cli stream` end to end: the real program streams a private Xvfb desktop to the real
// `lumacast-box` on loopback, prints its figures every second and stops after --seconds or on
// SIGINT; bad arguments are refused before anything starts.
#include <gtest/gtest.h>

#include "tools/cli/stream_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"

namespace {

// A child process whose standard output and error go to files.
struct Child {
  pid_t pid = -1;
  std::string out_path;

  Child(const std::vector<std::string>& args, const std::string& out, const std::string& display)
      : out_path(out) {
    pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      int err = open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      setenv("DISPLAY", display.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  // Exit code, or -1 when it did not end within `seconds`.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Output() const { return ReadText(out_path); }
  // Waits (up to 10 s) until the output shows `text`.
  bool WaitForText(const std::string& text) const {
    for (int i = 0; i < 1000; ++i) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The last value of "key":<number> in JSON lines.
double LastNumber(const std::string& text, const std::string& key) {
  size_t at = text.rfind("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::atof(text.c_str() + at + key.size() + 3);
}

class CliStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty());
    char dir[] = "/tmp/lumacast_cli_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("LUMACAST_LOG_DIR", dir_.c_str(), 1);
    Display* painter = XOpenDisplay(server_.name());
    ASSERT_NE(painter, nullptr);
    DrawOnRoot(painter, 0, 0, 1920, 1080,
               [](int x, int y) { return (x / 8) << 16 | (y / 5) << 8; });
    XCloseDisplay(painter);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    (void)system(command.c_str());
  }
  XvfbServer server_{1920, 1080};
  std::string dir_;
};

TEST_F(CliStreamTest, StreamsToTheBoxForTheGivenTimeWithFiguresEverySecond) {
  const std::string port = "24111", pc_port = "24120";
  Child box({LUMACAST_BOX_PATH, "--listen", "127.0.0.12", "--port", port, "--pc-port", pc_port,
             "--seconds", "6", "--png", dir_ + "/last.png"},
            dir_ + "/box.out", server_.display());
  ASSERT_TRUE(box.WaitForText("\"event\":\"listening\""));
  // The sender sends changed pictures only: a corner keeps changing.
  ScreenAnimator moving(server_.name(), 1900, 1060);
  auto start = std::chrono::steady_clock::now();
  Child cli({LUMACAST_CLI_PATH, "stream", "--to", "127.0.0.12", "--port", port, "--seconds", "3"},
            dir_ + "/cli.out", server_.display());
  ASSERT_EQ(cli.Wait(20), 0);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 10.0);
  std::string out = cli.Output();
  EXPECT_NE(out.find("streaming to 127.0.0.12"), std::string::npos) << out;
  EXPECT_NE(out.find("stopped"), std::string::npos);
  EXPECT_GE(LastNumber(out, "captured"), 20);
  EXPECT_GT(LastNumber(out, "packets"), 10);
  EXPECT_GE(LastNumber(out, "rtcp"), 1);  // the box's reports reached the sender
  // Pictures sent and the box's loss come from the engine: every sent picture was captured, and
  // a loopback box reports no loss.
  EXPECT_GE(LastNumber(out, "sent"), 10) << out;
  EXPECT_LE(LastNumber(out, "sent"), LastNumber(out, "captured"));
  EXPECT_GT(LastNumber(out, "sent_fps"), 0);
  EXPECT_NE(out.find("\"boxes\":[{\"ssrc\":"), std::string::npos) << out;
  EXPECT_EQ(LastNumber(out, "loss_pct"), 0);

  ASSERT_EQ(box.Wait(20), 0);
  std::string box_out = box.Output();
  EXPECT_EQ(LastNumber(box_out, "width"), 1920);
  EXPECT_EQ(LastNumber(box_out, "height"), 1080);
  EXPECT_GE(LastNumber(box_out, "pictures"), 10);
  EXPECT_EQ(LastNumber(box_out, "decode_errors"), 0);
  EXPECT_EQ(access((dir_ + "/last.png").c_str(), R_OK), 0);
}

TEST_F(CliStreamTest, CtrlCStopsCleanly) {
  Child cli({LUMACAST_CLI_PATH, "stream", "--to", "127.0.0.13", "--port", "24211"},
            dir_ + "/cli.out", server_.display());
  ASSERT_GT(cli.pid, 0);
  ASSERT_TRUE(cli.WaitForText("\"captured\":"));  // streaming, figures out
  kill(cli.pid, SIGINT);
  EXPECT_EQ(cli.Wait(10), 0);
  EXPECT_NE(cli.Output().find("stopped"), std::string::npos);
}

// The "captured" figure of every line of `text` that has one.
std::vector<double> CapturedFigures(const std::string& text) {
  std::vector<double> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const double value = LastNumber(text.substr(start, end - start), "captured");
    if (value >= 0) out.push_back(value);
    start = end + 1;
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

TEST_F(CliStreamTest, XServerGoingAwayEndsTheCaptureNotTheProcess) {
  Child cli({LUMACAST_CLI_PATH, "stream", "--to", "127.0.0.14", "--port", "24311", "--seconds",
             "6"},
            dir_ + "/cli.out", server_.display());
  // Wait for the stream to be under way: a figures line with a picture captured (the desktop
  // stands still, so later pictures are repeats of the first).
  for (int i = 0; i < 1000; ++i) {
    const std::vector<double> figures = CapturedFigures(cli.Output());
    if (!figures.empty() && figures.back() >= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(CapturedFigures(cli.Output()).empty()) << cli.Output();
  server_.Kill();
  // The program runs to its end and stops as usual.
  ASSERT_EQ(cli.Wait(30), 0) << ReadFile(dir_ + "/cli.out.err");
  const std::string out = cli.Output();
  EXPECT_NE(out.find("stopped"), std::string::npos) << out;
  const std::vector<double> figures = CapturedFigures(out);
  ASSERT_GE(figures.size(), 3u) << out;
  // Capture ended: the last two seconds captured nothing more.
  EXPECT_EQ(figures[figures.size() - 1], figures[figures.size() - 2]) << out;
  const std::string log = ReadFile(dir_ + "/cli.out.err");
  EXPECT_NE(log.find("X server connection lost"), std::string::npos) << log;
  EXPECT_NE(log.find("screen capture ends: the X display is gone"), std::string::npos) << log;
}

TEST_F(CliStreamTest, BadArgumentsAreRefused) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {LUMACAST_CLI_PATH, "stream"},
           {LUMACAST_CLI_PATH, "stream", "--to", "localhost"},
           {LUMACAST_CLI_PATH, "stream", "--to", "127.0.0.14", "--to", "127.0.0.15", "--to",
            "127.0.0.16"},
           {LUMACAST_CLI_PATH, "stream", "--to", "127.0.0.14", "--seconds"},
           {LUMACAST_CLI_PATH, "stream", "--to", "127.0.0.14", "--seconds", "-1"},
           {LUMACAST_CLI_PATH, "stream", "--to", "127.0.0.14", "--port", "70000"},
           {LUMACAST_CLI_PATH, "bogus"}}) {
    Child cli(args, dir_ + "/cli.out", server_.display());
    EXPECT_EQ(cli.Wait(10), 2) << args.back();
  }
}

TEST(StreamOptions, ParsesEveryOption) {
  const char* args[] = {"--to",          "127.0.0.2", "--to",         "127.0.0.3",
                        "--seconds",     "2.5",       "--video-mode", "1",
                        "--box-version", "1.0.9.1",   "--port",       "5000"};
  StreamOptions options;
  std::string error;
  ASSERT_TRUE(ParseStreamOptions(12, const_cast<char**>(args), &options, &error)) << error;
  EXPECT_EQ(options.boxes, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  EXPECT_DOUBLE_EQ(options.seconds, 2.5);
  EXPECT_EQ(options.video_mode, 1);
  EXPECT_EQ(options.box_version, "1.0.9.1");
  EXPECT_EQ(options.port, 5000);
}

}  // namespace
