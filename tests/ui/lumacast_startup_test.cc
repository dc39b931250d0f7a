// The lumacast program itself, started as a user would: one copy per user, the language of the
// system, the update check only in Chinese, exit code 0.
#include <sys/stat.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "tests/ui/test_https_server.h"
#include "tests/ui/ui_test_env.h"
// Xlib's macros last.
#include "tests/ui/x11_windows.h"

namespace {

using namespace ui_test;

const char kFeedPath[] = "/plugin/win_lc_sparkle.xml";

// The yellow of a message box's warning sign somewhere in `picture` (the main window has none).
bool HasWarningSign(const QImage& picture) {
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.red() > 180 && c.green() > 120 && c.blue() < 90) return true;
    }
  }
  return false;
}

class LumacastStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x11_.ok());
    QDir().mkpath(folder_.filePath("run"));
    QFile::setPermissions(folder_.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // Starts the program with the locale `locale` and the given extra environment.
  std::unique_ptr<QProcess> Start(const QString& locale, const QStringList& extra = QStringList()) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", locale);
    env.insert("LANG", locale);
    env.insert("XDG_RUNTIME_DIR", folder_.filePath("run"));
    env.insert("LUMACAST_LOG_DIR", folder_.filePath("log") + "/");
    for (const QString& pair : extra) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(LC_LUMACAST_PATH, QStringList());
    EXPECT_TRUE(process->waitForStarted());
    return process;
  }

  // Waits for a mapped window titled `title`; 0 when none came.
  Window WaitForWindow(const QString& title, int timeout_ms = 30000) {
    Window found = 0;
    QTest::qWaitFor(
        [&] {
          const auto windows = x11_.withTitle(title);
          if (!windows.empty()) found = windows.front();
          return found != 0;
        },
        timeout_ms);
    return found;
  }

  // Closes the program's window as a window manager would and expects a clean exit with 0.
  void CloseAndExpectExitZero(QProcess* process, Window window) {
    x11_.close(window);
    ASSERT_TRUE(process->waitForFinished(30000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
  }

  QTemporaryDir folder_;
  X11Windows x11_;
};

TEST_F(LumacastStartupTest, SecondCopyWarnsAndLeavesTheFirstRunning) {
  auto first = Start("en_US.UTF-8");
  const Window main_window = WaitForWindow("Lumacast");
  ASSERT_NE(main_window, 0u);
  struct stat lock;
  ASSERT_EQ(stat(QFile::encodeName(folder_.filePath("run/lumacast.lock")).constData(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);

  auto second = Start("en_US.UTF-8");
  const Window warning = WaitForWindow("Warn");
  ASSERT_NE(warning, 0u);
  // Mapped is not yet painted: until the box draws itself its window shows what lay beneath.
  QImage picture;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        picture = x11_.picture(warning);
        return HasWarningSign(picture);
      },
      30000));
  QDir().mkpath(LC_SCREENSHOT_DIR);
  picture.save(LC_SCREENSHOT_DIR "/second_instance_warning.png");
  CloseAndExpectExitZero(second.get(), warning);
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(x11_.withTitle("Lumacast").size(), 1u);

  CloseAndExpectExitZero(first.get(), main_window);
  // The lock went with the first copy: a new one starts at once.
  auto third = Start("en_US.UTF-8");
  const Window again = WaitForWindow("Lumacast");
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(x11_.withTitle("Warn").empty());
  CloseAndExpectExitZero(third.get(), again);
}

TEST_F(LumacastStartupTest, ChineseInAnyScriptGetsItsTextsAndTheUpdateCheck) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  TestHttpServer feed(certificates.path("server.pem"), certificates.path("server.key"));
  feed.setReply(kFeedPath, {200, {}, "<rss><channel></channel></rss>"});
  const struct {
    const char* locale;
    const char* title;  // the main window's title: the application's name in that language
    bool update_check;
  } cases[] = {
      {"zh_CN.UTF-8", "PCLumacast", true}, {"zh_TW.UTF-8", "PCLumacast", true},
      {"zh_HK.UTF-8", "PCLumacast", true}, {"en_US.UTF-8", "Lumacast", false},
      {"ja_JP.UTF-8", "Lumacast", false},  {"de_DE.UTF-8", "Lumacast", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const int asked_before = feed.requests(kFeedPath);
    auto program = Start(c.locale, {"LUMACAST_UPDATE_FEED=" + feed.url(kFeedPath),
                                    "LUMACAST_CA_FILE=" + certificates.path("ca.pem")});
    const Window window = WaitForWindow(c.title);
    ASSERT_NE(window, 0u);
    if (c.update_check) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return feed.requests(kFeedPath) == asked_before + 1; }));
    } else {
      // The check would have been asked for before the window was made.
      QTest::qWait(500);
      EXPECT_EQ(feed.requests(kFeedPath), asked_before);
    }
    CloseAndExpectExitZero(program.get(), window);
  }
}

TEST_F(LumacastStartupTest, StartUpWarningsReachTheLogAndTheLogsArePrivate) {
  // A settings file with a secret that others may read, and a feed that is not https: both are
  // found before the window exists.
  const QString config = folder_.filePath("config");
  QDir().mkpath(config + "/lumacast");
  QFile settings(config + "/lumacast/lumacast.conf");
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("preview_secret=p\n");
  settings.close();
  ASSERT_TRUE(settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ReadOther));
  // Files made with the default mode would be readable by everyone under this mask.
  const mode_t old_mask = umask(022);
  auto program = Start("zh_CN.UTF-8", {"XDG_CONFIG_HOME=" + config,
                                       "LUMACAST_UPDATE_FEED=http://127.0.0.1:9/feed.xml"});
  umask(old_mask);
  const Window window = WaitForWindow("PCLumacast");
  ASSERT_NE(window, 0u);
  CloseAndExpectExitZero(program.get(), window);

  const QDir log(folder_.filePath("log"));
  const QStringList ui_logs = log.entryList({"lumacast_*.log"}, QDir::Files);
  ASSERT_EQ(ui_logs.size(), 1) << ui_logs.join(",").toStdString();
  QFile ui_log(log.filePath(ui_logs.front()));
  ASSERT_TRUE(ui_log.open(QIODevice::ReadOnly));
  const QByteArray text = ui_log.readAll();
  EXPECT_EQ(text.count("update feed is not an https address"), 1) << text.toStdString();
  EXPECT_EQ(text.count("holds a secret and is readable by others"), 1) << text.toStdString();

  struct stat info;
  ASSERT_EQ(stat(QFile::encodeName(log.path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const QString& name : {ui_logs.front(), QString("lc_linkcode_history.log")}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_EQ(stat(QFile::encodeName(log.filePath(name)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST_F(LumacastStartupTest, ALockPathThatIsALinkEndsQuietly) {
  const QString target = folder_.filePath("elsewhere");
  ASSERT_TRUE(QFile::link(target, folder_.filePath("run/lumacast.lock")));
  auto program = Start("en_US.UTF-8");
  ASSERT_TRUE(program->waitForFinished(30000));
  EXPECT_EQ(program->exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_TRUE(x11_.withTitle("Warn").empty());
}

TEST_F(LumacastStartupTest, InstalledProgramRunsWithItsIconAndDesktopEntry) {
  const QString prefix = folder_.filePath("prefix");
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(LC_CMAKE_COMMAND, {"--install", LC_BUILD_DIR, "--prefix", prefix});
  ASSERT_TRUE(install.waitForFinished(120000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

  QFile desktop(prefix + "/share/applications/lumacast.desktop");
  ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
  const QByteArray entry = desktop.readAll();
  for (const char* line : {"Type=Application", "Exec=lumacast", "Icon=lumacast", "Name=Lumacast"}) {
    EXPECT_TRUE(entry.contains(QByteArray(line) + "\n")) << line;
  }
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const QImage icon(
        QString("%1/share/icons/hicolor/%2x%2/apps/lumacast.png").arg(prefix).arg(size));
    EXPECT_EQ(icon.size(), QSize(size, size)) << size;
  }

  // The installed program finds its session library and runs.
  auto program = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "en_US.UTF-8");
  env.insert("XDG_RUNTIME_DIR", folder_.filePath("run"));
  env.insert("LUMACAST_LOG_DIR", folder_.filePath("log") + "/");
  program->setProcessEnvironment(env);
  program->setStandardOutputFile(QProcess::nullDevice());
  program->start(prefix + "/bin/lumacast", QStringList());
  ASSERT_TRUE(program->waitForStarted());
  const Window window = WaitForWindow("Lumacast");
  ASSERT_NE(window, 0u);
  CloseAndExpectExitZero(program.get(), window);
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
