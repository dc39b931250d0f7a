#include "tools/box/document/headless_screen.h"

#include <QApplication>
#include <QTimer>

#include "tools/box/app/box_app.h"
#include "tools/box/document/document_view.h"

namespace {

constexpr int kStepMs = 30;

}  // namespace

int RunHeadlessScreen(BoxApp* app, const char* program, const std::function<bool()>& keep_running) {
  // No window anywhere: the view is drawn offscreen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Qt sees only the program name: the box's own options are not Qt's.
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication application(qt_argc, qt_argv);
  DocumentView document(app->log(), nullptr);
  app->SetDocumentScreen(&document);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&]() {
    if (!keep_running()) application.quit();
  });
  timer.start(kStepMs);
  application.exec();
  app->SetDocumentScreen(nullptr);
  return 0;
}
