// The lumacast-box program, run as a child process and fed by the engine's channel.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/box/pc_sender.h"
#include "tools/box/h264_decoder.h"
#include "tools/box/udp_socket.h"

namespace {

constexpr const char* kBoxIp = "127.0.0.4";

// A child process with its standard output in a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string seen;

  bool Run(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
    return pid > 0;
  }
  // Reads output into `seen` until `done(seen)` holds (up to `timeout_ms`).
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(seen)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{out, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(out, buffer, sizeof(buffer));
      if (n <= 0) return false;
      seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads all output (after what ReadUntil took) and waits; answers the exit status (-1 when
  // killed by a signal).
  int Finish(std::string* output) {
    *output = seen;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out, buffer, sizeof(buffer))) > 0) output->append(buffer, n);
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// A port whose successor is free too (RTP and RTCP), on the box's address.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    UdpSocket probe;
    if (probe.Bind(kBoxIp, 0, 0) != 0) continue;
    uint16_t port = probe.local_port();
    if (port % 2 != 0 || port > 65000) continue;
    UdpSocket next;
    if (next.Bind(kBoxIp, static_cast<uint16_t>(port + 1), 0) == 0) return port;
  }
  return 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Decodes an Annex-B stream NAL unit by NAL unit; answers the pictures it gave.
int CountPictures(const std::string& stream) {
  H264Decoder decoder;
  DecodedPicture picture;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  starts.push_back(stream.size());
  int pictures = 0;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const uint8_t* nal = reinterpret_cast<const uint8_t*>(stream.data()) + starts[k];
    pictures += decoder.Decode(nal, starts[k + 1] - starts[k], &picture) == 1;
  }
  return pictures;
}

TEST(LumacastBoxProgramTest, ReceivesPrintsStatisticsAndWritesPngAndDump) {
  PcSender pc(1280, 720, 30, 2500000);
  ASSERT_NE(pc.rtcp_port(), 0);
  uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  std::string dir = testing::TempDir();
  std::string png = dir + "/box_last.png";
  std::string dump = dir + "/box_dump.h264";
  remove(png.c_str());
  remove(dump.c_str());
  Child box;
  ASSERT_TRUE(box.Run({LUMACAST_BOX_PATH, "--listen", kBoxIp, "--port", std::to_string(port),
                       "--pc", "127.0.0.1", "--pc-port", std::to_string(pc.rtcp_port()), "--png",
                       png, "--dump", dump}));
  // Wait (bounded) until the child holds its RTP port.
  for (int i = 0; i < 300; ++i) {
    UdpSocket probe;
    if (probe.Bind(kBoxIp, port, 0) != 0) break;
    probe.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pc.AddBox(kBoxIp, port, static_cast<uint16_t>(port + 1)), 0);
  ASSERT_EQ(pc.Start(), 0);
  ASSERT_EQ(pc.SendPictures(60), 60);
  // The box's figures (one line a second) show every picture, on the third line or later.
  EXPECT_TRUE(box.ReadUntil(
      [](const std::string& seen) {
        return seen.find("\"pictures\":60,") != std::string::npos && Lines(seen).size() >= 3;
      },
      10000))
      << box.seen;
  pc.Stop();
  kill(box.pid, SIGTERM);
  std::string output;
  EXPECT_EQ(box.Finish(&output), 0);

  std::vector<std::string> lines = Lines(output);
  ASSERT_GE(lines.size(), 3u) << output;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    for (const char* key :
         {"\"pictures\":", "\"fps\":", "\"bitrate_kbps\":", "\"packets_lost\":",
          "\"recovered_fec\":", "\"recovered_nack\":", "\"nacks\":", "\"plis\":"}) {
      EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
    }
  }
  EXPECT_NE(lines.back().find("\"pictures\":60,"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("\"ssrc\":1515870810,"), std::string::npos) << lines.back();
  bool moving = false;  // some line saw pictures arrive at about the sent rate
  for (const std::string& line : lines) moving |= line.find("\"fps\":0.0") == std::string::npos;
  EXPECT_TRUE(moving);

  std::string image = ReadFile(png);
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
  auto be32 = [&image](size_t at) {
    return (static_cast<uint8_t>(image[at]) << 24) | (static_cast<uint8_t>(image[at + 1]) << 16) |
           (static_cast<uint8_t>(image[at + 2]) << 8) | static_cast<uint8_t>(image[at + 3]);
  };
  EXPECT_EQ(be32(16), 1280);  // IHDR width and height
  EXPECT_EQ(be32(20), 720);
  EXPECT_EQ(CountPictures(ReadFile(dump)), 60);
}

TEST(LumacastBoxProgramTest, RefusesBadArgumentsAndEndsAfterItsSeconds) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{LUMACAST_BOX_PATH}, 2},
      {{LUMACAST_BOX_PATH, "--listen"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--port", "70000"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--bogus", "1"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", "not-an-address", "--seconds", "1"}, 1},
      // No stream: the statistics still come, and there is no picture for the PNG.
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--port", "0", "--seconds", "1", "--png",
        testing::TempDir() + "/never.png"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    Child child;
    ASSERT_TRUE(child.Run(c.args));
    std::string output;
    EXPECT_EQ(child.Finish(&output), c.status);
    if (c.status == 1 && c.args.size() > 6) {
      EXPECT_NE(output.find("\"pictures\":0,"), std::string::npos);
    }
  }
}

}  // namespace
