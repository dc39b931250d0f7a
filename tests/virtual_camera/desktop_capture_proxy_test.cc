// The media sender end to end: the capture proxy streams a private Xvfb desktop over loopback
// UDP to in-process stand-in boxes (127.0.0.x), whose decoded pictures must match the screen
// (Y PSNR of at least 30 dB against the BT.601 conversion of what was drawn). Also: the cursor
// side channel for new boxes (image first, positions while moving, nothing at rest, no cursor in
// the video), the cursor drawn in for old boxes, repeated start and stop, a start whose receive
// ports are taken, failed starts that leave nothing behind, and the diagnosis marker.
#include <gtest/gtest.h>

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/video_engine/trace.h"
#include "mmpcommon/sdk_log.h"
#include "tools/box/box_receiver.h"
#include "virtual_camera/cursor_header.h"
#include "virtual_camera/desktop_capture_proxy.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_server.h"
#include "tests/sanitizer_threads.h"

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

// Soft blocks and gradients: content an encoder keeps well at the stream's bitrate.
uint32_t Desktop(int x, int y) {
  uint32_t r = (x / 240) * 30 + 20, g = (y / 180) * 35 + 15, b = ((x + y) / 12) & 0xff;
  return r << 16 | g << 8 | b;
}

std::vector<uint8_t> DesktopY(const std::function<uint32_t(int, int)>& pixel = Desktop) {
  std::vector<uint32_t> bgra(static_cast<size_t>(kScreenW) * kScreenH);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) bgra[y * kScreenW + x] = pixel(x, y) | 0xff000000u;
  std::vector<uint8_t> y_plane(bgra.size()), u(bgra.size() / 4), v(bgra.size() / 4);
  libyuv::ARGBToI420(reinterpret_cast<uint8_t*>(bgra.data()), kScreenW * 4, y_plane.data(),
                     kScreenW, u.data(), kScreenW / 2, v.data(), kScreenW / 2, kScreenW, kScreenH);
  return y_plane;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  double mse = sum / n;
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountEntries(const char* folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// A UDP socket bound to `address`:`port` (0: any port); -1 when the bind fails.
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits (up to 10 s) until `done` holds.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

int BindUdp(const char* address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address, &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Datagrams that arrive on `fd` within `ms`.
std::vector<std::vector<uint8_t>> Receive(int fd, int ms) {
  std::vector<std::vector<uint8_t>> datagrams;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    std::vector<uint8_t> buffer(65536);
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n >= 0) {
      buffer.resize(static_cast<size_t>(n));
      datagrams.push_back(buffer);
    }
  }
  return datagrams;
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty());
    setenv("DISPLAY", server_.name(), 1);
    painter_ = XOpenDisplay(server_.name());
    ASSERT_NE(painter_, nullptr);
    DrawOnRoot(painter_, 0, 0, kScreenW, kScreenH, Desktop);
    cursor_ = SetRootCursor(painter_, 32, 5, 7);
    Warp(960, 540);
    char dir[] = "/tmp/lumacast_proxy_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    log_path_ = dir_ + "/sdk.log";
    ASSERT_TRUE(OpenSdkLog(log_path_.c_str(), 50 << 20, false));
    // The sender sends changed pictures only: a corner away from what the tests compare keeps
    // changing.
    animator_ = std::make_unique<ScreenAnimator>(server_.name(), kScreenW - 8, kScreenH - 8);
  }
  void TearDown() override {
    proxy_.reset();
    animator_.reset();
    CloseSdkLog();
    if (painter_) {
      XFreeCursor(painter_, cursor_);
      XCloseDisplay(painter_);
    }
    std::string command = "rm -rf '" + dir_ + "'";
    if (!dir_.empty()) (void)system(command.c_str());
  }
  void Warp(int x, int y) {
    XWarpPointer(painter_, 0, DefaultRootWindow(painter_), 0, 0, 0, 0, x, y);
    XSync(painter_, False);
  }
  std::unique_ptr<BoxReceiver> StartBox(const char* address, uint16_t port) {
    BoxConfig config;
    config.listen_address = address;
    config.rtp_port = port;
    config.pc_rtcp_port = static_cast<uint16_t>(port + 9);
    auto box = std::make_unique<BoxReceiver>(config, nullptr);
    EXPECT_EQ(box->Start(), 0);
    return box;
  }
  // Waits (up to 10 s) until the box has decoded `pictures` pictures.
  ::testing::AssertionResult WaitForPictures(BoxReceiver* box, int64_t pictures) {
    for (int i = 0; i < 1000; ++i) {
      if (box->stats().pictures >= pictures) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    BoxStats stats = box->stats();
    return ::testing::AssertionFailure()
           << "box decoded " << stats.pictures << " pictures from " << stats.rtp_packets
           << " RTP packets (" << stats.decode_errors << " decode errors, " << stats.frames_lost
           << " pictures lost)";
  }
  int Start(const std::vector<std::string>& boxes, uint16_t port, int video_mode,
            const char* version) {
    std::string ips[2] = {boxes[0], boxes.size() > 1 ? boxes[1] : ""};
    return proxy_->startDesktopCapture(ips, static_cast<int>(boxes.size()), port, video_mode,
                                       version);
  }

  XvfbServer server_{kScreenW, kScreenH};
  Display* painter_ = nullptr;
  Cursor cursor_ = 0;
  std::string dir_;
  std::string log_path_;
  std::unique_ptr<ScreenAnimator> animator_;
  std::unique_ptr<DesktopCaptureProxy> proxy_ = std::make_unique<DesktopCaptureProxy>();
};

TEST_F(ProxyTest, TwoBoxesDecodeTheDesktopAndBothReportBack) {
  const uint16_t port = 23111;
  auto box1 = StartBox("127.0.0.2", port);
  auto box2 = StartBox("127.0.0.3", port);
  ASSERT_EQ(Start({"127.0.0.2", "127.0.0.3"}, port, 0, ""), 0);
  EXPECT_TRUE(proxy_->is_start_capture());
  EXPECT_FALSE(proxy_->cursor_channel());
  // A second start while streaming changes nothing.
  EXPECT_EQ(Start({"127.0.0.9"}, port, 1, "1.0.9.1"), 0);
  EXPECT_FALSE(proxy_->cursor_channel());

  ASSERT_TRUE(WaitForPictures(box1.get(), 20));
  ASSERT_TRUE(WaitForPictures(box2.get(), 20));
  // An empty receiver report from an address that is no box: not taken.
  auto reports_from = [&](const char* box) {
    return Occurrences(ReadFile(log_path_), std::string("receive rtcp from:") + box + ",");
  };
  const int reports2 = reports_from("127.0.0.2"), reports3 = reports_from("127.0.0.3");
  int foreign = BindUdp("127.0.0.20", 0);
  ASSERT_GE(foreign, 0);
  const uint8_t report[8] = {0x80, 0xC9, 0x00, 0x01, 0x00, 0x00, 0x00, 0x63};
  sockaddr_in pc{};
  pc.sin_family = AF_INET;
  pc.sin_port = htons(port + 9);
  inet_pton(AF_INET, "127.0.0.1", &pc.sin_addr);
  sendto(foreign, report, sizeof(report), 0, reinterpret_cast<sockaddr*>(&pc), sizeof(pc));
  close(foreign);
  // A receiver report from each box after the foreign one (the same socket takes them in order).
  ASSERT_TRUE(WaitUntil([&] {
    return reports_from("127.0.0.2") > reports2 && reports_from("127.0.0.3") > reports3;
  }));
  const std::vector<uint8_t> reference = DesktopY();
  for (BoxReceiver* box : {box1.get(), box2.get()}) {
    BoxStats stats = box->stats();
    EXPECT_EQ(stats.ssrc, 0x5A5A5A5Au);
    EXPECT_EQ(stats.decode_errors, 0);
    DecodedPicture picture;
    ASSERT_TRUE(box->last_picture(&picture));
    ASSERT_EQ(picture.width, kScreenW);
    ASSERT_EQ(picture.height, kScreenH);
    // The cursor (drawn in) sits at 955..986 x 533..564: leave its rows out.
    double top = Psnr(picture.y(), reference.data(), static_cast<size_t>(kScreenW) * 500);
    EXPECT_GE(top, 30.0);
  }
  EXPECT_GE(proxy_->stats().rtcp_packets, 2u);
  EXPECT_EQ(proxy_->stopDesktopCapture(), 0);
  EXPECT_FALSE(proxy_->is_start_capture());
  EXPECT_EQ(proxy_->stopDesktopCapture(), 0);

  std::string log = ReadFile(log_path_);
  EXPECT_NE(log.find("receive rtcp from:127.0.0.2, port:" + std::to_string(port + 1)),
            std::string::npos);
  EXPECT_NE(log.find("receive rtcp from:127.0.0.3, port:" + std::to_string(port + 1)),
            std::string::npos);
  EXPECT_EQ(log.find("receive rtcp from:127.0.0.20"), std::string::npos);
  EXPECT_NE(log.find("is_start_capture is false"), std::string::npos);
  EXPECT_EQ(log.find("ERROR in"), std::string::npos);
}

TEST_F(ProxyTest, VideoModeOneIs720pAtTwentyFramesASecond) {
  const uint16_t port = 23211;
  auto box = StartBox("127.0.0.5", port);
  ASSERT_EQ(Start({"127.0.0.5"}, port, 1, ""), 0);
  // The first pictures take the encoder longest and the queue behind them leaves in a burst:
  // the rate is measured after that.
  ASSERT_TRUE(WaitForPictures(box.get(), 40));
  int64_t first = box->stats().pictures;
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At most 20 a second, plus the engine's 8 picture buffers should a stalled encoder (a loaded
  // machine) have let them fill up before the window.
  EXPECT_LE(box->stats().pictures - first, 20 * seconds + 8 + 1);
  DecodedPicture picture;
  ASSERT_TRUE(box->last_picture(&picture));
  EXPECT_EQ(picture.width, 1280);
  EXPECT_EQ(picture.height, 720);
  // The desktop scaled to 720p (box filter) is what arrives.
  std::vector<uint8_t> reference = DesktopY(), scaled(1280 * 720);
  libyuv::ScalePlane(reference.data(), kScreenW, kScreenW, kScreenH, scaled.data(), 1280, 1280, 720,
                     libyuv::kFilterBox);
  EXPECT_GE(Psnr(picture.y(), scaled.data(), 1280 * 330), 28.0);
  proxy_->stopDesktopCapture();
}

TEST_F(ProxyTest, AnyOtherVideoModeKeepsTheEnginesDefaultSize) {
  const uint16_t port = 23261;
  auto box = StartBox("127.0.0.11", port);
  ASSERT_EQ(Start({"127.0.0.11"}, port, 7, ""), 0);
  ASSERT_TRUE(WaitForPictures(box.get(), 3));
  DecodedPicture picture;
  ASSERT_TRUE(box->last_picture(&picture));
  EXPECT_EQ(picture.width, 352);
  EXPECT_EQ(picture.height, 288);
  proxy_->stopDesktopCapture();
}

TEST_F(ProxyTest, NewBoxGetsCursorDatagramsAndACursorFreeVideo) {
  const uint16_t port = 23311;
  int cursor_fd = BindUdp("127.0.0.4", DesktopCaptureProxy::kCursorPort);
  ASSERT_GE(cursor_fd, 0);
  auto box = StartBox("127.0.0.4", port);
  ASSERT_EQ(Start({"127.0.0.4"}, port, 0, "1.0.9.1"), 0);
  EXPECT_TRUE(proxy_->cursor_channel());

  auto datagrams = Receive(cursor_fd, 300);
  ASSERT_EQ(datagrams.size(), 1u);  // the image, then nothing while the pointer rests
  CursorHeader header;
  ASSERT_TRUE(CursorHeader::Read(datagrams[0].data(), datagrams[0].size(), &header));
  EXPECT_EQ(header.changed, 1);
  EXPECT_EQ(header.x, 960);
  EXPECT_EQ(header.y, 540);
  EXPECT_EQ(header.cursor_width, 32);
  EXPECT_EQ(header.cursor_height, 32);
  EXPECT_EQ(header.screen_width, kScreenW);
  EXPECT_EQ(header.screen_height, kScreenH);
  std::vector<uint8_t> image(8192);
  uLongf length = image.size();
  ASSERT_EQ(uncompress(image.data(), &length, datagrams[0].data() + 28, datagrams[0].size() - 28),
            Z_OK);
  EXPECT_EQ(length, 4096u);

  // Moving: 28-byte positions.
  Warp(100, 120);
  datagrams = Receive(cursor_fd, 150);
  ASSERT_FALSE(datagrams.empty());
  EXPECT_EQ(datagrams.back().size(), 28u);
  ASSERT_TRUE(CursorHeader::Read(datagrams.back().data(), 28, &header));
  EXPECT_EQ(header.changed, 0);
  EXPECT_EQ(header.x, 100);
  EXPECT_EQ(header.y, 120);
  EXPECT_TRUE(Receive(cursor_fd, 120).empty());

  // The video shows the desktop without the cursor where the pointer is (once the encoder has
  // refined the pictures after the first ones).
  ASSERT_TRUE(WaitForPictures(box.get(), 15));
  const std::vector<uint8_t> reference = DesktopY();
  double worst = 0;
  WaitUntil([&] {
    DecodedPicture picture;
    if (!box->last_picture(&picture)) return false;
    worst = 99;
    for (int y = 113; y < 145; ++y) {
      worst = std::min(
          worst, Psnr(picture.y() + y * kScreenW + 95, reference.data() + y * kScreenW + 95, 32));
    }
    return worst >= 25.0;
  });
  EXPECT_GE(worst, 25.0);
  proxy_->stopDesktopCapture();
  close(cursor_fd);
}

TEST_F(ProxyTest, OldBoxGetsTheCursorDrawnInAndNoCursorDatagrams) {
  const uint16_t port = 23411;
  for (const char* version : {"1.0.10.1", ""}) {
    int cursor_fd = BindUdp("127.0.0.6", DesktopCaptureProxy::kCursorPort);
    ASSERT_GE(cursor_fd, 0);
    auto box = StartBox("127.0.0.6", port);
    ASSERT_EQ(Start({"127.0.0.6"}, port, 0, version), 0) << version;
    EXPECT_FALSE(proxy_->cursor_channel());
    EXPECT_TRUE(Receive(cursor_fd, 300).empty());
    ASSERT_TRUE(WaitForPictures(box.get(), 15));
    // The white half of the cursor at 955..970 x 533..564.
    int white = 0;
    WaitUntil([&] {
      DecodedPicture picture;
      if (!box->last_picture(&picture)) return false;
      white = 0;
      for (int y = 536; y < 562; ++y)
        for (int x = 957; x < 969; ++x) white += picture.y()[y * kScreenW + x] > 200;
      return white > 26 * 12 * 9 / 10;
    });
    EXPECT_GT(white, 26 * 12 * 9 / 10) << version;
    proxy_->stopDesktopCapture();
    box.reset();
    close(cursor_fd);
  }
}

TEST_F(ProxyTest, TakenReceivePortsStillStreamWithoutFeedback) {
  const uint16_t port = 23511;
  int taken = BindUdp("0.0.0.0", port + 9);
  ASSERT_GE(taken, 0);
  auto box = StartBox("127.0.0.7", port);
  ASSERT_EQ(Start({"127.0.0.7"}, port, 0, ""), 0);
  EXPECT_TRUE(WaitForPictures(box.get(), 10));
  EXPECT_EQ(proxy_->stats().rtcp_packets, 0u);
  proxy_->stopDesktopCapture();
  close(taken);
  EXPECT_NE(ReadFile(log_path_).find("ERROR in InitializeReceiveSockets()"), std::string::npos);
}

TEST_F(ProxyTest, FailedStartsLeaveNothingBehind) {
  const uint16_t port = 23611;
  std::string none[2] = {"127.0.0.8", "127.0.0.9"};
  EXPECT_EQ(proxy_->startDesktopCapture(none, 0, port, 0, ""), -1);
  EXPECT_EQ(proxy_->startDesktopCapture(none, 3, port, 0, ""), -1);
  EXPECT_EQ(proxy_->startDesktopCapture(nullptr, 1, port, 0, ""), -1);
  // The second box's address is no address: the start fails at its send sockets, after the
  // engine, the screen source (with its capture thread and display connection) and, for a new
  // box, the cursor channel were made. All of it must be gone again: same threads, same files.
  StartSanitizerThreads();
  const size_t threads = CountEntries("/proc/self/task");
  const size_t files = CountEntries("/proc/self/fd");
  std::string bad[2] = {"127.0.0.8", "not.an.address"};
  for (const char* version : {"", "1.0.9.1"}) {
    EXPECT_EQ(proxy_->startDesktopCapture(bad, 2, port, 0, version), -1);
    EXPECT_FALSE(proxy_->is_start_capture());
    EXPECT_EQ(CountEntries("/proc/self/task"), threads) << version;
    EXPECT_EQ(CountEntries("/proc/self/fd"), files) << version;
  }
  std::string log = ReadFile(log_path_);
  EXPECT_NE(log.find("ERROR in InitializeSendSockets()"), std::string::npos);
  EXPECT_NE(log.find("ERROR in startVideoCapture"), std::string::npos);

  // Everything was released: the next start binds the same receive ports and gets feedback.
  auto box = StartBox("127.0.0.8", port);
  ASSERT_EQ(Start({"127.0.0.8"}, port, 0, ""), 0);
  ASSERT_TRUE(WaitForPictures(box.get(), 5));
  for (int i = 0; i < 300 && proxy_->stats().rtcp_packets == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(proxy_->stats().rtcp_packets, 0u);
  proxy_->stopDesktopCapture();
  EXPECT_EQ(ReadFile(log_path_).find("ERROR in InitializeReceiveSockets()"), std::string::npos);
}

// An idle screen: nothing is grabbed or converted, yet the box keeps getting a picture at least
// once a second and a key frame at once when it asks; a small change arrives whole; and the rate
// control does not read the idle screen as a slow network: the experience ladder takes no step
// and the encoder keeps its bitrate (the ladder would otherwise read one picture a second of a
// few hundred bytes as the most the stream can send, and cut the bitrate to the minimum).
TEST_F(ProxyTest, IdleScreenStaysLiveAndIsNotReadAsASlowNetwork) {
  const uint16_t port = 23811;
  auto box = StartBox("127.0.0.14", port);
  ASSERT_EQ(Start({"127.0.0.14"}, port, 0, ""), 0);
  ASSERT_TRUE(WaitForPictures(box.get(), 10));
  animator_.reset();
  const uint64_t unchanged = proxy_->stats().passes_unchanged;
  for (int i = 0; i < 500 && proxy_->stats().passes_unchanged < unchanged + 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const DesktopCaptureProxy::Stats idle = proxy_->stats();
  ASSERT_GE(idle.passes_unchanged, unchanged + 10);
  const int64_t idle_pictures = box->stats().pictures;
  const size_t idle_log = ReadFile(log_path_).size();
  const auto idle_start = std::chrono::steady_clock::now();

  // The gate hands network reports on from 5 s after the encoder started, when the estimate
  // moved (at idle it often does not): wait for one to reach the coding module, or 8 s.
  auto idle_log_text = [&] { return ReadFile(log_path_).substr(idle_log); };
  for (int i = 0; i < 800 && idle_log_text().find("SetTargetRates(targetBR") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rates reach the encoder
  const std::string idle_text = idle_log_text();
  const DesktopCaptureProxy::Stats after = proxy_->stats();
  const double idle_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_start).count();
  EXPECT_EQ(after.pictures_captured, idle.pictures_captured);
  EXPECT_EQ(after.pixels_converted, idle.pixels_converted);
  EXPECT_GE(box->stats().pictures - idle_pictures, static_cast<int64_t>(idle_s) - 1) << idle_s;
  EXPECT_EQ(idle_text.find("Up_LC"), std::string::npos);
  EXPECT_EQ(idle_text.find("Down_LC"), std::string::npos);
  EXPECT_GE(after.encoder_bitrate_bps, 1500000u);  // started at 1600 kbit/s; minimum 1000

  // The box asks for a key frame: it comes with the next pass, not the next keep-alive.
  const int64_t key_frames = box->stats().key_frames;
  const uint64_t passes = proxy_->stats().passes_unchanged;
  int fd = BindUdp("127.0.0.14", 0);
  ASSERT_GE(fd, 0);
  uint8_t rtcp[64];
  size_t length = engine::BuildReceiverReport(0x1234, nullptr, 0, rtcp, sizeof(rtcp));
  length += engine::BuildPli(0x1234, 0x5A5A5A5A, rtcp + length, sizeof(rtcp) - length);
  sockaddr_in pc{};
  pc.sin_family = AF_INET;
  pc.sin_port = htons(port + 9);
  inet_pton(AF_INET, "127.0.0.1", &pc.sin_addr);
  ASSERT_EQ(sendto(fd, rtcp, length, 0, reinterpret_cast<sockaddr*>(&pc), sizeof(pc)),
            static_cast<ssize_t>(length));
  close(fd);
  for (int i = 0; i < 300 && box->stats().key_frames == key_frames; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(box->stats().key_frames, key_frames);
  // A keep-alive is 48 passes away; the request crosses a socket and a thread or two.
  EXPECT_LE(proxy_->stats().passes_unchanged - passes, 10u);

  // A small change reaches the box, and only it is converted.
  auto patch = [](int x, int y) {
    const bool inside = x >= 600 && x < 664 && y >= 300 && y < 332;
    return inside ? ((x - 600) * 4 << 16 | (y - 300) * 8 << 8 | 0x80u) : Desktop(x, y);
  };
  const uint64_t converted = proxy_->stats().pixels_converted;
  DrawOnRoot(painter_, 600, 300, 64, 32, [&](int x, int y) { return patch(x + 600, y + 300); });
  const std::vector<uint8_t> reference = DesktopY(patch);
  auto patch_psnr = [&](const DecodedPicture& picture) {
    double worst = 99;
    for (int y = 300; y < 332; ++y)
      worst = std::min(worst, Psnr(picture.y() + y * kScreenW + 600,
                                   reference.data() + y * kScreenW + 600, 64));
    return worst;
  };
  DecodedPicture picture;
  for (int i = 0; i < 500; ++i) {
    if (box->last_picture(&picture) && patch_psnr(picture) >= 30) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(box->last_picture(&picture));
  EXPECT_GE(patch_psnr(picture), 30.0);
  // The cursor (drawn in) sits at 955..986 x 533..564: leave its rows out.
  EXPECT_GE(Psnr(picture.y(), reference.data(), static_cast<size_t>(kScreenW) * 520), 30.0);
  EXPECT_LT(proxy_->stats().pixels_converted - converted, 20000u);  // the screen: 2 073 600
  proxy_->stopDesktopCapture();
}

TEST_F(ProxyTest, DiagnosisMarkerSwitchesTheTraceFilter) {
  const uint16_t port = 23711;
  auto box = StartBox("127.0.0.10", port);
  ASSERT_EQ(Start({"127.0.0.10"}, port, 0, ""), 0);
  EXPECT_EQ(engine::TraceFilter(), 0x0004u);
  proxy_->stopDesktopCapture();

  std::string folder = dir_ + "/lumacast";
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/lc_config").close();  // empty is enough
  ASSERT_EQ(Start({"127.0.0.10"}, port, 0, ""), 0);
  EXPECT_EQ(engine::TraceFilter(), 0x4004u);
  proxy_->stopDesktopCapture();
}

}  // namespace
