// The lumacast-box program, run as a child process and fed by the engine's channel and by
// cursor datagrams.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/box/box_process.h"
#include "tests/tools/box/pc_sender.h"
#include "tests/tools/box/rgb_png_file.h"
#include "tools/box/h264_decoder.h"
#include "tools/box/udp_socket.h"

namespace {

constexpr const char* kBoxIp = "127.0.0.4";
// Upper bound for each wait on the box's output lines; a wait that times out answers a negative
// index, which the ASSERT_GE checks turn into failures.
constexpr int kWaitMs = 5000;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// stream iterator then equals the end iterator at once.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Decodes an Annex-B stream NAL unit by NAL unit; answers the pictures it gave.
int CountPictures(const std::string& stream) {
  H264Decoder decoder;
  DecodedPicture picture;
  std::vector<size_t> starts;
  // Records where each start code begins, taking in one preceding zero so that four-byte codes are
  // covered whole; i += 2 plus the loop's ++i moves past the 00 00 01 so it is not matched again.
  // Example: for 00 00 00 01 65 the match is found at i = 1 and 0 is recorded.
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  // The stream's end closes the last unit, so unit k spans starts[k] to starts[k + 1], start code
  // included.
  starts.push_back(stream.size());
  int pictures = 0;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const uint8_t* nal = reinterpret_cast<const uint8_t*>(stream.data()) + starts[k];
    // The comparison adds 0 or 1, so only calls where Decode answers 1 are counted as pictures.
    pictures += decoder.Decode(nal, starts[k + 1] - starts[k], &picture) == 1;
  }
  return pictures;
}

// Writes value little-endian at bytes at to at + 3; out must already be long enough, since it
// indexes rather than appends. Example: 1280 (0x500) gives 00 05 00 00.
void PutI32(std::vector<uint8_t>* out, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) {
    (*out)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  }
}

// An image message: a w x h cursor of one premultiplied RGBA colour at (x, y).
std::vector<uint8_t> CursorImage(int x, int y, int w, int h, std::vector<uint8_t> rgba,
                                 int screen_width, int screen_height) {
  // 28-byte header: type 1 in byte 0, bytes 1 to 3 zero, then six little-endian int32s (x, y, w,
  // h, screen width, screen height) at offsets 4 to 24; the compressed pixels follow.
  std::vector<uint8_t> d(28, 0);
  d[0] = 1;
  PutI32(&d, 4, x);
  PutI32(&d, 8, y);
  PutI32(&d, 12, w);
  PutI32(&d, 16, h);
  PutI32(&d, 20, screen_width);
  PutI32(&d, 24, screen_height);
  std::vector<uint8_t> image;
  // Repeats the one RGBA colour w * h times, so a 16 x 16 cursor is 1024 bytes before compression.
  for (int i = 0; i < w * h; ++i) image.insert(image.end(), rgba.begin(), rgba.end());
  // compressBound reserves room for the worst case; compress then lowers length to the bytes
  // actually written, and only those are appended.
  uLongf length = compressBound(static_cast<uLong>(image.size()));
  std::vector<uint8_t> z(length);
  compress(z.data(), &length, image.data(), static_cast<uLong>(image.size()));
  d.insert(d.end(), z.begin(), z.begin() + static_cast<long>(length));
  return d;
}

// Binds an ephemeral port on the given source address so the box sees that address as the sender;
// true only when the whole datagram went out.
bool SendFrom(const std::string& source, const std::vector<uint8_t>& datagram, uint16_t port) {
  UdpSocket socket;
  sockaddr_in to{};
  return socket.Bind(source, 0, 0) == 0 && MakeAddress(kBoxIp, port, &to) &&
         socket.SendTo(datagram.data(), datagram.size(), to) ==
             static_cast<int>(datagram.size());
}

// Statistics lines are told apart from event lines such as cursor_image by having a pictures field
// and no event field.
bool IsStatistics(const std::string& line) {
  return JsonField(line, "event").empty() && !JsonField(line, "pictures").empty();
}

TEST(LumacastBoxProgramTest, ShowsTheStreamWithTheCursorAndWritesPngAndDump) {
  // 1280 x 720 at 30 fps and 2.5 Mbit/s; the cursor's screen size and the PNG size checks below
  // rely on this picture size.
  PcSender pc(1280, 720, 30, 2500000);
  ASSERT_NE(pc.rtcp_port(), 0);
  std::string dir = testing::TempDir();
  std::string png = dir + "/box_last.png";
  std::string dump = dir + "/box_dump.h264";
  // Outputs left by an earlier run are removed so that the checks read only what this box writes.
  remove(png.c_str());
  remove(dump.c_str());
  BoxProcess box;
  ASSERT_TRUE(box.Start(LUMACAST_BOX_PATH, kBoxIp,
                        {"--pc", "127.0.0.1", "--pc-port", std::to_string(pc.rtcp_port()),
                         "--png", png, "--dump", dump}));
  // The box must be added before Start, which refuses while there are no transports.
  ASSERT_EQ(pc.AddBox(kBoxIp, box.media_port(), box.rtcp_port()), 0);
  ASSERT_EQ(pc.Start(), 0);
  // 60 pictures at 30 fps take about two seconds, which leaves room for the two statistics lines
  // checked below.
  ASSERT_EQ(pc.SendPictures(60), 60);
  // A green 16 x 16 cursor at (100, 50) of a screen the size of the picture; the same from
  // another sender than the PC is not taken.
  const std::vector<uint8_t> green = {0, 255, 0, 255};
  ASSERT_TRUE(SendFrom("127.0.0.1", CursorImage(100, 50, 16, 16, green, 1280, 720),
                       box.cursor_port()));
  // The first image must be taken before the foreign datagram is sent, so that cursor_images is
  // exactly 1 when cursor_foreign reaches 1.
  ASSERT_GE(box.WaitEvent("cursor_image", kWaitMs), 0);
  ASSERT_TRUE(SendFrom("127.0.0.23", CursorImage(0, 0, 16, 16, {255, 0, 0, 255}, 1280, 720),
                       box.cursor_port()));
  int foreign = box.WaitLine(
      [](const std::string& l) { return JsonNumber(l, "cursor_foreign") == 1; }, kWaitMs);
  ASSERT_GE(foreign, 0);
  // The red datagram from the other address counts as foreign and not as a second image.
  EXPECT_EQ(JsonNumber(box.line(foreign), "cursor_images"), 1);
  ASSERT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") == 60; },
                         kWaitMs),
            0);
  pc.Stop();
  EXPECT_EQ(box.Finish(), 0);

  std::vector<std::string> statistics;
  for (const std::string& line : box.lines()) {
    if (IsStatistics(line)) statistics.push_back(line);
  }
  ASSERT_GE(statistics.size(), 2u);
  for (const std::string& line : statistics) {
    for (const char* key :
         {"\"pictures\":", "\"fps\":", "\"bitrate_kbps\":", "\"packets_lost\":",
          "\"recovered_fec\":", "\"recovered_nack\":", "\"nacks\":", "\"plis\":",
          "\"projection\":", "\"cursor_images\":", "\"cursor_malformed\":"}) {
      EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
    }
  }
  EXPECT_EQ(JsonNumber(statistics.back(), "pictures"), 60) << statistics.back();
  // 1515870810 is kSsrc (0x5A5A5A5A) in decimal, so the box reports the PC's SSRC.
  EXPECT_EQ(JsonNumber(statistics.back(), "ssrc"), 1515870810) << statistics.back();

  RgbFile image;
  ASSERT_TRUE(ReadPng(png, &image));
  EXPECT_EQ(image.width, 1280);
  EXPECT_EQ(image.height, 720);
  // The 16 x 16 cursor at (100, 50) covers x 100 to 115 and y 50 to 65, so (115, 65) is its last
  // green pixel and (116, 66) lies just outside it.
  EXPECT_EQ(image.at(100, 50), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(image.at(115, 65), (std::vector<int>{0, 255, 0}));
  EXPECT_NE(image.at(116, 66), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(CountPictures(ReadFile(dump)), 60);
}

TEST(LumacastBoxProgramTest, CountsAndDropsMalformedCursorDatagrams) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    const char* reason;  // null: a good one
  };
  std::vector<uint8_t> image = CursorImage(5, 6, 8, 8, {1, 2, 3, 255}, 1920, 1080);
  std::vector<uint8_t> bad_image = image;
  bad_image.back() ^= 0x55;  // the Adler-32 of the stream no longer matches
  // 48 * 48 * 4 = 9216 bytes of raw pixels, so resizing to 28 + 9216 + 1 makes the datagram one
  // byte longer than a header plus that many pixel bytes.
  std::vector<uint8_t> huge = CursorImage(5, 6, 48, 48, {1, 2, 3, 255}, 1920, 1080);
  huge.resize(28 + 9216 + 1, 0);
  // Only the first case is good; each of the other four should give one cursor_malformed, which
  // makes the total of 4 awaited below.
  const Case cases[] = {
      {"image", image, nullptr},
      {"truncated", std::vector<uint8_t>(image.begin(), image.begin() + 20), "truncated"},
      {"oversized", huge, "oversized"},
      {"bad image", bad_image, "bad image"},
      {"too big a cursor", CursorImage(0, 0, 64, 64, {0, 0, 0, 255}, 1920, 1080), "bad size"},
  };
  BoxProcess box;
  ASSERT_TRUE(box.Start(LUMACAST_BOX_PATH, kBoxIp));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only lines from this count on are searched, so an event left by an earlier case cannot
    // satisfy this one.
    size_t from = box.line_count();
    ASSERT_TRUE(SendFrom("127.0.0.1", c.datagram, box.cursor_port()));
    int line = box.WaitEvent(c.reason ? "cursor_malformed" : "cursor_image", kWaitMs, from);
    ASSERT_GE(line, 0);
    if (c.reason != nullptr) {
      EXPECT_EQ(JsonField(box.line(line), "reason"), c.reason);
    }
  }
  // The totals line must show four malformed datagrams, one image and that image's x of 5, so none
  // of the bad datagrams changed the cursor.
  int totals = box.WaitLine(
      [](const std::string& l) { return JsonNumber(l, "cursor_malformed") == 4; }, kWaitMs);
  ASSERT_GE(totals, 0);
  EXPECT_EQ(JsonNumber(box.line(totals), "cursor_images"), 1);
  EXPECT_EQ(JsonNumber(box.line(totals), "cursor_x"), 5);
  EXPECT_EQ(box.Finish(), 0);
}

TEST(LumacastBoxProgramTest, RefusesBadArgumentsAndEndsAfterItsSeconds) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::string never = testing::TempDir() + "/never.png";
  // Status 2 is expected for every argument the box refuses, and 1 for runs that start but fail:
  // an address it cannot use, or a run with no picture to write as the PNG.
  const Case cases[] = {
      {{LUMACAST_BOX_PATH, "--listen"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--port", "70000"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--bogus", "1"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--policy", "maybe"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--control-garbage", "noise"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--stop-after", "-1"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--seconds", "nan"}, 2},
      {{LUMACAST_BOX_PATH, "--listen", "not-an-address", "--seconds", "1"}, 1},
      // No stream: the statistics still come, and there is no picture for the PNG.
      {{LUMACAST_BOX_PATH, "--listen", kBoxIp, "--headless", "--control-port", "0", "--port", "0",
        "--cursor-port", "0", "--seconds", "1", "--png", never},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Each case runs in a forked child that execs the box directly with stderr silenced, so its
    // exit status can be read without BoxProcess.
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stderr);
      execv(argv[0], argv.data());
      // Reached only if execv fails; 127 matches no expected status, so the case then fails.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here instead of being compared as an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
}

}  // namespace
