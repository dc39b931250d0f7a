#include "tools/box/window/box_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "lumacast_version.h"
#include "tools/box/app/box_app.h"
#include "tools/box/document/document_view.h"
#include "tools/box/window/code_screen.h"
#include "tools/box/window/receiver_input.h"

namespace {

// The home screen comes back when no new picture has come for this long outside a projection
// (a stream sent without a control connection).
constexpr qint64 kPictureHoldMs = 3000;
// After a projection ends, pictures still on their way from the PC are not shown.
constexpr qint64 kAfterEndMs = 1000;
constexpr int kRefreshMs = 30;
constexpr int kPointerIdleMs = 3000;

std::string JoinCodes(const std::vector<ShownLinkCode>& codes) {
  std::string text;
  for (const ShownLinkCode& shown : codes) text += (text.empty() ? "" : ",") + shown.code;
  return text;
}

class BoxWindow : public QWidget {
 public:
  explicit BoxWindow(BoxApp* app) : app_(app) {
    setWindowTitle(QStringLiteral("Lumacast box %1").arg(QString::fromStdString(app->link_code())));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    resize(960, 540);
    since_picture_.start();
    since_end_.start();
    text_.host = app->host_name();
    text_.version = LUMACAST_VERSION;
  }

  // Takes a new picture and the codes; repaints and writes a "screen" line when what is shown
  // changed.
  void Refresh() {
    const std::string projection = app_->control_status().projection;
    if (projection_ == "desktop" && projection != "desktop") {
      image_ = QImage();
      since_end_.restart();
    }
    projection_ = projection;
    bool changed = TakePicture();
    std::vector<ShownLinkCode> codes = app_->link_codes();
    if (codes != text_.codes) {
      text_.codes = std::move(codes);
      changed = true;
    }
    const std::string shows = Shows();
    if (changed || shows != shown_) update();
    if (shows != shown_ || size() != shown_size_ || JoinCodes(text_.codes) != shown_codes_) {
      ReportScreen(shows);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!ShowPicture()) {
      PaintCodeScreen(&painter, rect(), text_);
      return;
    }
    painter.fillRect(rect(), Qt::black);
    QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
  }

 private:
  // True when a new picture was taken.
  bool TakePicture() {
    RgbaImage composed;
    if (!app_->Compose(&composed, &version_, false)) return false;
    if (projection_ != "desktop" && since_end_.elapsed() < kAfterEndMs) return false;
    // A copy: the QImage must not point into `composed`, which goes at the end of this scope.
    image_ = QImage(composed.pixels.data(), composed.width, composed.height, composed.width * 4,
                    QImage::Format_RGBA8888)
                 .copy();
    since_picture_.restart();
    return true;
  }

  bool ShowPicture() const {
    if (image_.isNull()) return false;
    if (projection_ == "desktop") return true;
    return projection_ == "none" && since_picture_.elapsed() < kPictureHoldMs;
  }

  std::string Shows() const {
    if (projection_ == "document") return "document";
    return ShowPicture() ? "picture" : "codes";
  }

  void ReportScreen(const std::string& shows) {
    shown_ = shows;
    shown_size_ = size();
    shown_codes_ = JoinCodes(text_.codes);
    app_->log()->Event("screen", JsonFields()
                                     .Add("shows", shows)
                                     .Add("codes", shown_codes_)
                                     .Add("width", width())
                                     .Add("height", height()));
  }

  BoxApp* app_;
  CodeScreenText text_;
  std::string projection_ = "none";
  QImage image_;
  uint64_t version_ = 0;
  QElapsedTimer since_picture_;
  QElapsedTimer since_end_;
  // What the last "screen" line said.
  std::string shown_;
  QSize shown_size_;
  std::string shown_codes_;
};

void ShowWindow(QWidget* window, bool full_screen) {
  if (!full_screen) {
    window->show();
    return;
  }
  // Without a window manager nobody else would size the window to the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) window->setGeometry(screen->geometry());
  window->showFullScreen();
  window->activateWindow();
}

}  // namespace

int RunBoxWindow(BoxApp* app, const char* program, bool full_screen,
                 const std::function<bool()>& keep_running) {
  // Qt sees only the program name: the box's own options are not Qt's.
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // the browser engine needs it
  QApplication application(qt_argc, qt_argv);
  BoxWindow window(app);
  DocumentView document(app->log(), &window);  // goes before the window
  app->SetDocumentScreen(&document);
  ReceiverInput input(full_screen, kPointerIdleMs);
  ShowWindow(&window, full_screen);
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
