// lumacast: the application. One copy per user, in the system's language; checks the update feed
// when the language is Chinese; runs the main window until it is closed; always exits with 0.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <cstring>

#include "document_client/app_settings.h"
#include "document_client/dts_client_proxy.h"
#include "log4z/log4z.h"
#include "log4z/ui_log_line.h"
#include "ui/app_version.h"
#include "ui/demo_driver.h"
#include "ui/glimmer_qt_win.h"
#include "ui/interface_language.h"
#include "ui/single_instance_lock.h"
#include "ui/update_feed_checker.h"

namespace {

const char kAppStyleSheet[] =
    "QApplication {border:2px groove gray;border-radius:10px;padding:2px 4px;}";

QIcon AppIcon() {
  QIcon icon;
  for (int size : {256, 128, 64, 48, 32, 16}) {
    icon.addFile(QString(":/app_icon/lumacast_%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

// Runs the main window until it closes; the single-instance lock is held meanwhile.
void RunMainWindow(QApplication* app, SingleInstanceLock* lock, bool chinese) {
  // The logger starts first: what the settings and the update check find at once (a readable
  // secret, a feed that is not https) is logged, and a line submitted earlier would be lost.
  ILog4zManager::Instance()->Start();
  WarnIfSettingsFileExposesSecrets();
  // Qt takes the desktop's own display protocol (Wayland's when the session has one, with the
  // qt6-wayland plugin installed); the log says which, as the screen source's choice is logged.
  PC_UI_LOG_DEBUG("interface platform: " << QGuiApplication::platformName().toStdString());
  const AppSettings settings = LoadAppSettings();
  UpdateFeedChecker updater(QString::fromLatin1(kAppVersion), settings.document_service.ca_file);
  updater.setAppcastUrl(settings.update_feed.toUtf8());
  if (chinese) updater.checkUpdateWithoutUi();
  app->setStyleSheet(kAppStyleSheet);
  app->setApplicationName("lumacast");
  app->setApplicationVersion(QString::fromLatin1(kAppVersion));
  app->setDesktopFileName("lumacast");
  app->setWindowIcon(AppIcon());

  auto* window = new GlimmerDialog();
  window->show();
  DemoDriver* demo = DemoDriver::startFromEnvironment(window);
  app->exec();
  delete demo;
  lock->release();
  updater.cleanup();
  delete window;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything starts, so that it works without a display or a log folder.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("lumacast %s\n", kAppVersion);
    return 0;
  }
  // Every log of the program (the interface's, the session's, the history) goes to the one log
  // folder, which the configuration file may name too.
  if (qEnvironmentVariableIsEmpty("LUMACAST_LOG_DIR")) {
    const QString log_dir = LoadAppSettings().log_dir;
    if (!log_dir.isEmpty()) qputenv("LUMACAST_LOG_DIR", QFile::encodeName(log_dir));
  }
  // The document view shares its graphics contexts with the windows.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* app = new QApplication(argc, argv);
  auto* translator = new QTranslator();
  const bool chinese = LoadInterfaceTexts(translator, QLocale::system());
  app->installTranslator(translator);

  SingleInstanceLock lock;
  switch (lock.acquire()) {
    case SingleInstanceLock::kAlreadyRunning:
      QMessageBox::warning(nullptr, "Warn", "Program Is Running", QMessageBox::Ok);
      break;
    case SingleInstanceLock::kFailed:
      break;
    case SingleInstanceLock::kAcquired:
      RunMainWindow(app, &lock, chinese);
      break;
  }
  delete translator;
  delete app;
  return 0;
}
