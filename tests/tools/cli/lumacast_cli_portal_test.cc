// `lumacast-cli stream` and `project` on a Wayland-style desktop, end to end: LUMACAST_CAPTURE=portal,
// no X display at all, a private session bus with the stand-in ScreenCast portal, a real
// PipeWire daemon with WirePlumber and the stand-in desktop stream, all started by the test;
// the real `lumacast-box` receives on loopback. The box shows the desktop's picture; the
// cursor metadata reaches the box's cursor channel, or an old box's picture with the cursor
// drawn in; a size change does not stop the stream;
// a refusal or a missing portal ends the command with status 6 before any box hears of it; the
// desktop ending the sharing ends the stream (status 6), and the projection as a box's stop would
// after telling the box.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/portal_session.h"
#include "tests/session/ds/fake_box.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/box/rgb_png_file.h"
#include "tests/tools/cli/cli_child.h"
#include "tools/cli/project_command.h"
#include "tools/cli/stream_command.h"
#include "tools/pipewire_producer/desktop_pattern.h"

namespace {

using cli_test::CliChild;
using cli_test::Events;
using session_test::FakeBox;
using session_test::Loopback;

constexpr const char* kNoPortalWords =
    "screen sharing needs xdg-desktop-portal with a ScreenCast backend for this desktop";
// Boxes above this version draw the cursor themselves, from the cursor channel.
constexpr const char* kCursorChannelBox = "1.0.8.20150312";

// Desktops whose screen cannot be captured, and the words the user reads for each.
struct FailingDesktop {
  const char* what;
  std::vector<std::string> portal;  // the stand-in portal's options; "none": no portal
  const char* words;
};
const FailingDesktop kFailingDesktops[] = {
    {"refused", {"--refuse-start"}, "refused"},
    {"no ScreenCast", {"--without-screencast"}, kNoPortalWords},
    {"no portal", {"none"}, kNoPortalWords},
};

class CliPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok()) << session_.error();
    char dir[] = "/tmp/lumacast_cli_portal_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("LUMACAST_LOG_DIR", (dir_ + "/log").c_str(), 1);
    setenv("LUMACAST_CAPTURE", "portal", 1);
  }
  void TearDown() override {
    unsetenv("LUMACAST_CAPTURE");
    std::string command = "rm -rf '" + dir_ + "'";
    (void)system(command.c_str());
  }

  // The stand-in desktop and portal, and this process (whose children inherit it) in the session.
  void StartDesktop(const std::vector<std::string>& producer,
                    const std::vector<std::string>& portal = {}) {
    ASSERT_GT(session_.StartProducer(producer), 0) << session_.error();
    if (!portal.empty() && portal[0] == "none") {
      session_.EnterEnvironment();
      return;
    }
    ASSERT_TRUE(session_.StartPortal(portal)) << session_.error();
    session_.EnterEnvironment();
  }

  // lumacast-cli with `args`, without a display.
  std::unique_ptr<CliChild> Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {LUMACAST_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<CliChild>(argv, dir_ + "/out" + std::to_string(++runs_), "");
  }

  // A receiver on `address` whose media port is `port` (the stream's RTCP then comes from
  // port + 9), the cursor channel on its fixed port, the last picture kept as PNG.
  bool StartBox(BoxProcess* box, const std::string& address, int port, bool cursor = false) {
    return box->StartProgram({LUMACAST_BOX_PATH, "--listen", address, "--headless",
                              "--control-port", "0", "--port", std::to_string(port),
                              "--pc-port", std::to_string(port + 9), "--cursor-port",
                              cursor ? "37519" : "0", "--png", dir_ + "/box.png"});
  }

  // A still stand-in desktop in a session of its own, with the portal started with
  // `portal` ("none": no portal on the bus), and this process in it.
  static void EnterStillDesktop(PortalSession* session, const std::vector<std::string>& portal) {
    ASSERT_TRUE(session->ok()) << session->error();
    ASSERT_GT(session->StartProducer({"--still"}), 0) << session->error();
    if (portal[0] != "none") {
      ASSERT_TRUE(session->StartPortal(portal)) << session->error();
    }
    session->EnterEnvironment();
  }

  PortalSession session_;
  std::string dir_;
  int runs_ = 0;
};

TEST_F(CliPortalTest, StreamShowsTheDesktopOnTheBox) {
  // Rows padded as desktops pad them, in the order the desktop prefers; nothing moves, so the
  // box's last picture is the desktop's picture after a few repeats have sharpened it.
  StartDesktop({"--size", "1920x1080", "--format", "RGBx", "--row-padding", "128", "--still",
                "--no-cursor"});
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box, Loopback(90), 24511));
  auto cli = Run({"stream", "--to", Loopback(90), "--port", "24511", "--seconds", "4"});
  EXPECT_EQ(cli->Wait(30000), 0) << cli->Output() << cli->Errors();
  EXPECT_NE(cli->Output().find("streaming to"), std::string::npos);
  ASSERT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 3; },
                         5000),
            0);
  EXPECT_EQ(box.Finish(), 0);
  EXPECT_NE(session_.PortalLog().find("OpenPipeWireRemote"), std::string::npos);

  RgbFile picture;
  ASSERT_TRUE(ReadPng(dir_ + "/box.png", &picture));
  ASSERT_EQ(picture.width, 1920);
  ASSERT_EQ(picture.height, 1080);
  // Compared on a grid away from the square: a wrong stride shears the gradient, swapped red
  // and blue put 128 where the ramp should be.
  const int square_top = desktop_pattern::SquareTop(1080);
  double error = 0;
  int samples = 0, worst = 0;
  for (int y = 4; y < 1080; y += 37) {
    for (int x = 4; x < 1920; x += 41) {
      if (y >= square_top - 8 && y < square_top + desktop_pattern::kSquareSize + 8 && x < 48)
        continue;
      const uint32_t want = desktop_pattern::Background(x, y, 1920, 1080);
      for (int c = 0; c < 3; ++c) {
        const int expected = static_cast<int>(want >> (16 - 8 * c) & 0xff);
        const int difference = std::abs(picture.at(x, y)[c] - expected);
        error += difference;
        worst = std::max(worst, difference);
        ++samples;
      }
    }
  }
  EXPECT_LT(error / samples, 6.0) << "worst " << worst;
  EXPECT_LT(worst, 48);
}

TEST_F(CliPortalTest, CursorMetadataGoesToTheBoxesCursorChannel) {
  StartDesktop({"--size", "640x480", "--moves-per-second", "20"});
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box, Loopback(91), 24611, true));
  auto cli = Run({"stream", "--to", Loopback(91), "--port", "24611", "--seconds", "3",
                  "--box-version", kCursorChannelBox});
  const int seen = box.WaitLine(
      [](const std::string& l) {
        return JsonNumber(l, "cursor_images") >= 1 && JsonNumber(l, "cursor_positions") >= 1;
      },
      10000);
  EXPECT_GE(seen, 0) << cli->Errors() << box.line(static_cast<int>(box.line_count()) - 1);
  if (seen >= 0) {
    EXPECT_EQ(JsonNumber(box.line(seen), "cursor_malformed"), 0);
  }
  EXPECT_EQ(cli->Wait(30000), 0) << cli->Output() << cli->Errors();
  EXPECT_NE(cli->Output().find("cursor on its own channel"), std::string::npos);
  // The desktop repeats the cursor's bitmap with every picture; the box hears of a shape once.
  const int last = box.WaitLine(
      [](const std::string& l) { return JsonNumber(l, "cursor_images") >= 1; }, 1000,
      box.line_count() - 1);
  ASSERT_GE(last, 0);
  EXPECT_EQ(JsonNumber(box.line(last), "cursor_images"), 1) << box.line(last);
}

// A box without the cursor channel gets the cursor drawn into the video, although the desktop's
// buffer is only lent for reading (BGRx, read in place).
TEST_F(CliPortalTest, AnOldBoxSeesTheCursorDrawnIntoThePicture) {
  // The size of the box's screen, so its picture is the desktop's pixel for pixel.
  StartDesktop({"--size", "1920x1080", "--format", "BGRx", "--still"});
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box, Loopback(93), 24811));
  auto cli = Run({"stream", "--to", Loopback(93), "--port", "24811", "--seconds", "4"});
  EXPECT_EQ(cli->Wait(30000), 0) << cli->Output() << cli->Errors();
  ASSERT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 3; },
                         5000),
            0);
  EXPECT_EQ(box.Finish(), 0);

  RgbFile picture;
  ASSERT_TRUE(ReadPng(dir_ + "/box.png", &picture));
  ASSERT_EQ(picture.width, 1920);
  // The still desktop's pointer (hotspot at its tip) rests half a square right of the square's
  // left edge and 4 pixels below it; its arrow is white inside a black edge.
  const int tip_x = desktop_pattern::kSquareSize / 2;
  const int tip_y = desktop_pattern::SquareTop(1080) + desktop_pattern::kSquareSize + 4;
  for (int dy = 9; dy <= 12; ++dy) {
    for (int dx = 3; dx <= 5; ++dx) {
      const std::vector<int> p = picture.at(tip_x + dx, tip_y + dy);
      EXPECT_GT(std::min({p[0], p[1], p[2]}), 200) << "inside the arrow at +" << dx << ",+" << dy;
    }
  }
  // Beside the arrow (transparent in its bitmap) the desktop shows through.
  const int x = tip_x + 12, y = tip_y + 3;
  const uint32_t want = desktop_pattern::Background(x, y, 1920, 1080);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(picture.at(x, y)[c], static_cast<int>(want >> (16 - 8 * c) & 0xff), 24) << c;
  }
}

TEST_F(CliPortalTest, AStreamFollowsTheDesktopsSizeChange) {
  StartDesktop({"--size", "640x480", "--moves-per-second", "20", "--resize-to", "800x600",
                "--resize-after", "1"});
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box, Loopback(92), 24711));
  auto cli = Run({"stream", "--to", Loopback(92), "--port", "24711", "--seconds", "4"});
  EXPECT_EQ(cli->Wait(30000), 0) << cli->Output() << cli->Errors();
  EXPECT_NE(cli->Errors().find("800x600"), std::string::npos) << cli->Errors();
  // Pictures kept coming after the change, and the box decoded them all.
  const std::string out = cli->Output();
  const size_t last = out.rfind("\"captured\":");
  const size_t before = out.rfind("\"captured\":", last - 1);
  ASSERT_NE(before, std::string::npos) << out;
  EXPECT_GT(std::atof(out.c_str() + last + 11), std::atof(out.c_str() + before + 11)) << out;
  const int decoded = box.WaitLine(
      [](const std::string& l) { return JsonNumber(l, "pictures") >= 20; }, 5000);
  ASSERT_GE(decoded, 0);
  EXPECT_EQ(JsonNumber(box.line(decoded), "decode_errors"), 0);
}

TEST_F(CliPortalTest, AStreamThatCannotCaptureEndsWithStatusSixAndSendsNothing) {
  for (const FailingDesktop& c : kFailingDesktops) {
    SCOPED_TRACE(c.what);
    PortalSession session;
    ASSERT_NO_FATAL_FAILURE(EnterStillDesktop(&session, c.portal));
    BoxProcess box;
    ASSERT_TRUE(StartBox(&box, Loopback(93), 24811));
    auto cli = Run({"stream", "--to", Loopback(93), "--port", "24811", "--seconds", "2"});
    EXPECT_EQ(cli->Wait(30000), kStreamCaptureFailed) << cli->Output() << cli->Errors();
    EXPECT_NE(cli->Errors().find(c.words), std::string::npos) << cli->Errors();
    EXPECT_EQ(cli->Output().find("streaming to"), std::string::npos);
    EXPECT_EQ(box.WaitLine([](const std::string& l) { return JsonNumber(l, "packets") > 0; }, 500),
              -1);
  }
}

TEST_F(CliPortalTest, TheDesktopEndingTheSharingEndsTheStream) {
  StartDesktop({"--size", "640x480", "--moves-per-second", "20"}, {"--end-stream-after", "1.5"});
  BoxProcess box;
  ASSERT_TRUE(StartBox(&box, Loopback(94), 24911));
  auto cli = Run({"stream", "--to", Loopback(94), "--port", "24911", "--seconds", "20"});
  EXPECT_EQ(cli->Wait(15000), kStreamCaptureFailed) << cli->Output() << cli->Errors();
  EXPECT_NE(cli->Output().find("stopped: the desktop stopped the screen sharing"),
            std::string::npos)
      << cli->Output();
}

TEST_F(CliPortalTest, ProjectionToTheRealBox) {
  StartDesktop({"--size", "640x480", "--moves-per-second", "20"});
  BoxProcess box;
  ASSERT_TRUE(box.Start(LUMACAST_BOX_PATH, Loopback(95),
                        {"--control-port", "11222", "--port", "11111", "--cursor-port", "37519"}));
  auto cli = Run({"project", "--ip", Loopback(95), "--video-mode", "1", "--seconds", "2"});
  EXPECT_EQ(cli->Wait(30000), kProjectEnded) << cli->Output() << cli->Errors();
  EXPECT_EQ(Events(cli->Output()),
            (std::vector<std::string>{"startProjection", "onAcceptStartProjection", "ended"}));
  EXPECT_GE(box.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 5; },
                         5000),
            0);
}

TEST_F(CliPortalTest, AProjectionThatCannotCaptureAsksNoBox) {
  FakeBox box(Loopback(96));
  ASSERT_TRUE(box.ok());
  for (const FailingDesktop& c : kFailingDesktops) {
    SCOPED_TRACE(c.what);
    PortalSession session;
    ASSERT_NO_FATAL_FAILURE(EnterStillDesktop(&session, c.portal));
    auto cli = Run({"project", "--ip", Loopback(96)});
    EXPECT_EQ(cli->Wait(30000), kProjectFailed) << cli->Output() << cli->Errors();
    EXPECT_EQ(Events(cli->Output()), (std::vector<std::string>{"failed"})) << cli->Output();
    EXPECT_NE(cli->Output().find(c.words), std::string::npos) << cli->Output();
  }
  EXPECT_EQ(box.connection_count(), 0u);
}

TEST_F(CliPortalTest, TheDesktopEndingTheSharingEndsTheProjectionAsABoxStopWould) {
  StartDesktop({"--size", "640x480", "--moves-per-second", "20"}, {"--end-stream-after", "2"});
  BoxProcess box;
  ASSERT_TRUE(box.Start(LUMACAST_BOX_PATH, Loopback(97),
                        {"--control-port", "11222", "--port", "11111", "--cursor-port", "37519"}));
  auto cli = Run({"project", "--ip", Loopback(97), "--video-mode", "1", "--seconds", "30"});
  EXPECT_EQ(cli->Wait(20000), kProjectFailed) << cli->Output() << cli->Errors();
  EXPECT_EQ(Events(cli->Output()),
            (std::vector<std::string>{"startProjection", "onAcceptStartProjection",
                                      "onStopProjectionRequest", "failed", "ended"}))
      << cli->Output();
  EXPECT_NE(cli->Output().find("stopped the screen sharing"), std::string::npos);
  // The box was told, and its projection ended.
  EXPECT_GE(box.WaitEvent("stop_received", 5000), 0);
  EXPECT_GE(box.WaitEvent("projection_end", 5000), 0);
}


TEST_F(CliPortalTest, AnUnknownScreenSourceIsNamedAndNothingStarts) {
  setenv("LUMACAST_CAPTURE", "wayland", 1);
  FakeBox box(Loopback(98));
  ASSERT_TRUE(box.ok());
  auto project = Run({"project", "--ip", Loopback(98)});
  EXPECT_EQ(project->Wait(10000), kProjectFailed) << project->Output() << project->Errors();
  EXPECT_NE(project->Output().find("LUMACAST_CAPTURE must be portal or x11"), std::string::npos)
      << project->Output();
  auto stream = Run({"stream", "--to", Loopback(98), "--port", "25011", "--seconds", "1"});
  EXPECT_EQ(stream->Wait(10000), kStreamCaptureFailed) << stream->Output() << stream->Errors();
  EXPECT_NE(stream->Errors().find("LUMACAST_CAPTURE must be portal or x11"), std::string::npos);
  EXPECT_EQ(box.connection_count(), 0u);
}

}  // namespace
