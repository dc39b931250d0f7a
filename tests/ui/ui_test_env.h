// The process set-up of the window tests: a network namespace of the test's own (as root), a
// private X server, fresh log and runtime folders, the Qt application with the English texts, and
// the interface logger. Each test file ends with LUMACAST_UI_TEST_MAIN().
//
// In the namespace the PC has the address 10.77.0.1 and the stand-in boxes 10.77.0.2 and
// 10.77.0.3, all on one veth end: link codes decode to these, and nothing a test sends leaves the
// namespace.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <memory>
#include <string>

#include "log4z/log4z.h"
#include "resources/interface_texts.h"
#include "tests/platform/xvfb_server.h"

namespace ui_test {

inline const char kPcAddress[] = "10.77.0.1";
inline const char kBoxAddress[] = "10.77.0.2";
inline const char kSecondBoxAddress[] = "10.77.0.3";

class Environment : public ::testing::Environment {
 public:
  Environment(int argc, char** argv) : argc_(argc), argv_(argv) {}

  void SetUp() override {
    // Before any thread exists: every later thread and child process shares the namespace.
    namespace_ready_ =
        geteuid() == 0 && unshare(CLONE_NEWNET) == 0 &&
        system(
            "ip link set lo up && "
            "ip link add lc0 type veth peer name lc1 && "
            "ip link set lc0 addrgenmode none && ip link set lc1 addrgenmode none && "
            "ip link set lc0 up && ip link set lc1 up && "
            "ip addr add 10.77.0.1/24 dev lc0 && "
            "ip addr add 10.77.0.2/24 dev lc0 && "
            "ip addr add 10.77.0.3/24 dev lc0") == 0 &&
        WaitForCarrier("lc0");
    folders_ = std::make_unique<QTemporaryDir>();
    const QByteArray root = folders_->path().toUtf8();
    QDir().mkpath(folders_->path() + "/log");
    QDir().mkpath(folders_->path() + "/run");
    QFile::setPermissions(folders_->path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("LUMACAST_LOG_DIR", (root + "/log/").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").constData(), 1);
    setenv("HOME", root.constData(), 1);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    unsetenv("QT_QPA_PLATFORMTHEME");
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("LUMACAST_UPDATE_FEED");

    xvfb_ = std::make_unique<XvfbServer>(1280, 800);
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_->name(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app_ = new QApplication(argc_, argv_);
    translator_ = new QTranslator();
    ASSERT_TRUE(translator_->load(QString::fromLatin1(lumacast::kEnglishTextsPath)));
    app_->installTranslator(translator_);
    ILog4zManager::Instance()->Start();
  }

  void TearDown() override {
    delete app_;
    app_ = nullptr;
    delete translator_;
    translator_ = nullptr;
    xvfb_.reset();
  }

  static bool namespaceReady() { return namespace_ready_; }

  // The veth link comes up a moment after it is set up. A browser engine that saw it come up
  // (or an address appear) would cut the loads under way, so the tests start once the link is
  // settled; its ends get no IPv6 link-local address, which would come later still.
  static bool WaitForCarrier(const char* link) {
    // A socket of the new namespace sees its links (/sys shows those of the namespace it was
    // mounted in).
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool running = false;
    for (int waited_ms = 0; waited_ms < 5000 && !running; waited_ms += 10) {
      ifreq request{};
      strncpy(request.ifr_name, link, IFNAMSIZ - 1);
      running = ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
      if (!running)
        usleep(10000);  // no event loop yet, and no thread may start before the namespace is made
    }
    close(probe);
    return running;
  }
  static QString logDir() { return QString::fromLocal8Bit(qgetenv("LUMACAST_LOG_DIR")); }
  static QTranslator* translator() { return translator_; }

 private:
  int argc_;
  char** argv_;
  std::unique_ptr<QTemporaryDir> folders_;
  std::unique_ptr<XvfbServer> xvfb_;
  QApplication* app_ = nullptr;
  static inline QTranslator* translator_ = nullptr;
  static inline bool namespace_ready_ = false;
};

// Everything the interface logger wrote so far (its per-day files in the log folder).
inline QString UiLogText() {
  QString text;
  const QDir dir(Environment::logDir());
  for (const QString& name : dir.entryList({"*.log"}, QDir::Files, QDir::Name)) {
    if (name.startsWith("lc_")) continue;  // the session's log and the history
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
  }
  return text;
}

inline int UiLogCount(const QString& line_part) {
  return UiLogText().count(line_part);
}

// Waits until the interface log holds `line_part` `count` times or more.
inline bool WaitForUiLog(const QString& line_part, int count = 1, int timeout_ms = 5000) {
  return QTest::qWaitFor([&] { return UiLogCount(line_part) >= count; }, timeout_ms);
}

}  // namespace ui_test

#define LUMACAST_UI_TEST_MAIN()                                                  \
  int main(int argc, char** argv) {                                              \
    /* A test that hangs is killed by ctest: what it printed must not be lost */ \
    setvbuf(stdout, nullptr, _IOLBF, 0);                                         \
    ::testing::InitGoogleTest(&argc, argv);                                      \
    ::testing::AddGlobalTestEnvironment(new ui_test::Environment(argc, argv));   \
    return RUN_ALL_TESTS();                                                      \
  }
