// The real `lumacast` program on a Wayland desktop: a headless Weston compositor with no X server
// anywhere, the stand-in ScreenCast portal and desktop stream on a private bus and PipeWire, and
// the real `lumacast-box` in a network namespace of its own (10.79.0.2, the PC 10.79.0.1 over a
// veth pair), so that the link code typed into the window decodes to it. The program runs under
// Qt's native Wayland platform, takes the portal as its screen source because the session is a
// Wayland one, and a demonstration script presses its buttons. A projection reaches the box with
// the desktop's picture; a refusal in the desktop's dialog is shown in the window and no box hears
// of it.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "session/ds/link_code.h"
#include "tests/platform/portal_child_process.h"
#include "tests/platform/portal_session.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/cli/box_namespace.h"
#include "tests/tools/docservice/docservice_fixture.h"

namespace {

// The box on a network of its own, as a box behind a TV is: it fetches the document's views from
// an address of its own, not from one of the PC's.
const box_namespace::Network kBoxNet{"lw0", "10.79.0.1", "10.79.0.2"};

bool namespace_ready = false;

// The namespace is made before any thread exists: every child shares it.
class NamespaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace_ready =
        geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && system("ip link set lo up") == 0;
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LumacastWaylandTest : public ::testing::Test {
 protected:
  void TearDown() override {
    box_namespace::RemoveLink(kBoxNet);
    if (!HasFailure()) return;
    for (const std::string& line : box_.lines()) fprintf(stderr, "box: %s\n", line.c_str());
  }

  void SetUp() override {
    if (!namespace_ready) GTEST_SKIP() << "needs root for a network namespace of its own";
    // The box's browser engine does not start as root with its sandbox.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ASSERT_TRUE(session_.ok()) << session_.error();
    dir_ = session_.dir() + "/lumacast";
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/log").c_str(), 0700), 0);
  }

  // The stand-in desktop (a still picture with padded rows), its portal with `portal_args`, and
  // the compositor the window shows on.
  void StartDesktop(const std::vector<std::string>& portal_args) {
    ASSERT_GT(session_.StartProducer({"--size", "1280x720", "--still"}), 0) << session_.error();
    ASSERT_TRUE(session_.StartPortal(portal_args)) << session_.error();
    std::vector<std::string> env = session_.Environment();
    weston_ = std::make_unique<portal_test::PortalChildProcess>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--socket=lc-wayland",
                                 "--no-config", "--idle-time=0", "--width=1280", "--height=720"},
        env, session_.dir() + "/weston.log");
    const std::string socket = session_.runtime_dir() + "/lc-wayland";
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(20000);
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << session_.Log("weston.log");
  }

  bool StartBox() { return box_namespace::StartBox(&box_, LC_BOX_PATH, kBoxNet); }

  // Runs the program with the script `steps` to its end; its standard output (the steps).
  std::string RunLumacast(const std::string& steps) {
    std::ofstream(dir_ + "/demo.steps") << steps;
    std::vector<std::string> env = session_.Environment();
    // The headless compositor has no seat, and Qt 6.4's Wayland input method reads the seat's
    // text input without looking whether there is one (a focused line edit then crashes): a
    // desktop always has a seat, so the test does without the input method.
    env.insert(env.end(),
               {"QT_IM_MODULE=none", "WAYLAND_DISPLAY=lc-wayland", "XDG_SESSION_TYPE=wayland",
                "DISPLAY=", "QT_QPA_PLATFORM=", "LUMACAST_CAPTURE=", "HOME=" + dir_,
                "XDG_CONFIG_HOME=" + dir_ + "/config", "LUMACAST_LOG_DIR=" + dir_ + "/log",
                "LUMACAST_DEMO_SCRIPT=" + dir_ + "/demo.steps", "XDG_CACHE_HOME=" + dir_ + "/cache",
                "LUMACAST_STORAGE_API=", "LUMACAST_STORAGE_UPLOAD=", "LUMACAST_PREVIEW_URL=",
                "QTWEBENGINE_DISABLE_SANDBOX=1"});
    portal_test::PortalChildProcess program({LC_LUMACAST_PATH}, env, dir_ + "/lumacast.err");
    std::string out, line;
    while (program.ReadLine(&line, 60000)) out += line + "\n";
    return out;
  }

  // Every log file of the program, one after the other.
  std::string ProgramLogs() {
    const std::string command = "cat '" + dir_ + "'/log/*.log > '" + dir_ + "/all.log' 2>/dev/null";
    (void)system(command.c_str());
    return ReadAll(dir_ + "/all.log");
  }

  std::string Code() {
    char code[8] = {};
    EXPECT_EQ(IpToVerfCode(kBoxNet.box.c_str(), code), 0);
    return code;
  }

  PortalSession session_;
  std::unique_ptr<portal_test::PortalChildProcess> weston_;
  BoxProcess box_;
  std::string dir_;
};

TEST_F(LumacastWaylandTest, DesktopProjectionThroughThePortal) {
  StartDesktop({});
  ASSERT_TRUE(StartBox());
  const std::string out = RunLumacast("code 1 " + Code() +
                                      "\nmode desktop\nstart\nwait-projecting 20\nsleep 3\n"
                                      "stop\nquit\n");
  EXPECT_EQ(out.find("demo: failed"), std::string::npos) << out << ReadAll(dir_ + "/lumacast.err");
  EXPECT_NE(out.find("demo: quit"), std::string::npos) << out << ReadAll(dir_ + "/lumacast.err");
  const std::string logs = ProgramLogs();
  EXPECT_NE(logs.find("interface platform: wayland"), std::string::npos) << logs;
  EXPECT_NE(session_.PortalLog().find("OpenPipeWireRemote"), std::string::npos);
  // The box saw pictures, and the cursor over a screen of the desktop's size.
  EXPECT_GE(
      box_.WaitLine([](const std::string& l) { return JsonNumber(l, "pictures") >= 3; }, 10000), 0);
  EXPECT_GE(box_.WaitLine(
                [](const std::string& l) {
                  return JsonNumber(l, "screen_width") == 1280 &&
                         JsonNumber(l, "screen_height") == 720;
                },
                0),
            0);
  EXPECT_GE(box_.WaitEvent("projection_end", 10000), 0);
}

TEST_F(LumacastWaylandTest, DocumentProjectionOnTheDesktopAndTheBox) {
  const QString deck = SampleDeck();
  ASSERT_FALSE(deck.isEmpty()) << "LibreOffice could not make the sample presentation";
  StartDesktop({});
  ASSERT_TRUE(StartBox());
  // The document window's view, on the compositor, follows the pages with the box's.
  const std::string out =
      RunLumacast("code 1 " + Code() + "\nmode document\nchoose " + deck.toStdString() +
                  "\nstart\nwait-projecting 60\nwait-page 1 30\nnext\n"
                  "wait-page 2 20\nstop\nquit\n");
  EXPECT_EQ(out.find("demo: failed"), std::string::npos) << out << ReadAll(dir_ + "/lumacast.err");
  EXPECT_NE(out.find("demo: quit"), std::string::npos) << out << ReadAll(dir_ + "/lumacast.err");
  EXPECT_GE(box_.WaitLine(
                [](const std::string& l) {
                  return IsEvent(l, "document_page") && JsonNumber(l, "page") == 2;
                },
                10000),
            0);
}

TEST_F(LumacastWaylandTest, RefusedScreenSharingIsShownAndNoBoxIsAsked) {
  StartDesktop({"--refuse-start"});
  ASSERT_TRUE(StartBox());
  const std::string out =
      RunLumacast("code 1 " + Code() + "\nmode desktop\nstart\nwait-projecting 2\nquit\n");
  EXPECT_NE(out.find("demo: message:"), std::string::npos) << out;
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  EXPECT_EQ(box_.WaitEvent("connected", 0), -1) << "a box was asked";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);
  return RUN_ALL_TESTS();
}
