#include "tools/box/window/box_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "tools/box/app/box_app.h"
#include "tools/box/document/document_view.h"

namespace {

// The home screen comes back when no new picture has come for this long outside a projection.
constexpr qint64 kPictureHoldMs = 3000;
constexpr int kRefreshMs = 30;

class BoxWindow : public QWidget {
 public:
  explicit BoxWindow(BoxApp* app) : app_(app) {
    setWindowTitle(QStringLiteral("Lumacast box %1").arg(QString::fromStdString(app->link_code())));
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(960, 540);
    since_picture_.start();
  }

  // Takes a new picture when there is one; repaints when what is shown changes.
  void Refresh() {
    RgbaImage composed;
    bool showing_before = ShowPicture();
    if (app_->Compose(&composed, &version_)) {
      // A copy: the QImage must not point into `composed`, which goes at the end of this scope.
      image_ = QImage(composed.pixels.data(), composed.width, composed.height,
                      composed.width * 4, QImage::Format_RGBA8888)
                   .copy();
      since_picture_.restart();
      update();
    } else if (showing_before != ShowPicture()) {
      update();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (ShowPicture()) {
      QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
      QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(target, image_);
      return;
    }
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(std::max(16, height() / 6));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(app_->link_code()));
    font.setPixelSize(std::max(10, height() / 24));
    font.setBold(false);
    painter.setFont(font);
    QRect below = rect().adjusted(0, height() / 2, 0, 0);
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignVCenter,
                     QString::fromStdString(app_->box_address()));
  }

 private:
  bool ShowPicture() const {
    if (image_.isNull()) return false;
    ControlStatus status = app_->control_status();
    if (status.projection == std::string("desktop")) return true;
    return status.projection == std::string("none") && since_picture_.elapsed() < kPictureHoldMs;
  }

  BoxApp* app_;
  QImage image_;
  uint64_t version_ = 0;
  QElapsedTimer since_picture_;
};

}  // namespace

int RunBoxWindow(BoxApp* app, const char* program, const std::function<bool()>& keep_running) {
  // Qt sees only the program name: the box's own options are not Qt's.
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // the browser engine needs it
  QApplication application(qt_argc, qt_argv);
  BoxWindow window(app);
  DocumentView document(app->log(), &window);  // goes before the window
  app->SetDocumentScreen(&document);
  window.show();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&]() {
    if (!keep_running()) {
      application.quit();
      return;
    }
    window.Refresh();
  });
  timer.start(kRefreshMs);
  application.exec();
  app->SetDocumentScreen(nullptr);
  return 0;
}
