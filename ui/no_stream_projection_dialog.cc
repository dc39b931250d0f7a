#include "ui/no_stream_projection_dialog.h"

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineSettings>

#include "log4z/ui_log_line.h"
#include "ui/interface_font.h"
#include "ui/lc_web_page.h"
#include "ui/web_view.h"

namespace {

// Commands to the boxes and key presses are each taken at most once per this time.
constexpr qint64 kCommandIntervalMs = 600;
constexpr quint64 kKeyIntervalMs = 600;

QPushButton* PageButton(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFixedSize(120, 40);
  button->setFont(InterfaceFont(20));
  button->setAutoDefault(false);
  button->setStyleSheet(kGreenButtonStyle);
  return button;
}

QPushButton* LocalButton(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFixedSize(140, 30);
  button->setFont(InterfaceFont(15));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// Brings the application's window-system key events to the dialog's key handler. Events posted
// straight to a widget (the page keys for the view) are not touched.
class NoStreamProjectionDialog::KeyGrab : public QObject {
 public:
  explicit KeyGrab(NoStreamProjectionDialog* dialog) : dialog_(dialog) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) {
      QCoreApplication::sendEvent(dialog_, event);
      return true;
    }
    return false;
  }

 private:
  NoStreamProjectionDialog* dialog_;
};

NoStreamProjectionDialog::NoStreamProjectionDialog(const QString& ca_file, QWidget* parent)
    : QDialog(parent) {
  PC_UI_LOG_DEBUG("start create dialog");
  setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setContentsMargins(0, 0, 0, 0);

  auto* grid = new QGridLayout(this);
  web_view_ = new WebView(ca_file, this);
  web_view_->setObjectName("documentView");
  grid->addWidget(web_view_, 0, 0, Qt::AlignHCenter);

  auto* remote = new QHBoxLayout();
  remote->addStretch(1);
  auto* pre = PageButton(tr("STRING_PRE_PAGE"), "prePageButton", this);
  auto* next = PageButton(tr("STRING_NEXT_PAGE"), "nextPageButton", this);
  auto* notes = PageButton(tr("STRING_COMMENT"), "commentButton", this);
  connect(pre, &QPushButton::released, this, &NoStreamProjectionDialog::onPrePage);
  connect(next, &QPushButton::released, this, &NoStreamProjectionDialog::onNextPage);
  connect(notes, &QPushButton::released, this, &NoStreamProjectionDialog::onShowComments);
  remote->addWidget(pre);
  remote->addWidget(next);
  remote->addWidget(notes);
  remote->addStretch(1);
  grid->addLayout(remote, 1, 0);

  auto* local = new QHBoxLayout();
  auto* local_pre = LocalButton(tr("STRING_LOCAL_PRE_PAGE"), "localPrePageButton", this);
  auto* local_next = LocalButton(tr("STRING_LOCAL_NEXT_PAGE"), "localNextPageButton", this);
  connect(local_pre, &QPushButton::released, this, &NoStreamProjectionDialog::prePage);
  connect(local_next, &QPushButton::released, this, &NoStreamProjectionDialog::nextPage);
  local->addWidget(local_pre);
  local->addWidget(local_next);
  local->addStretch(1);
  grid->addLayout(local, 2, 0);

  watchViewWidget(web_view_);
  key_grab_ = new KeyGrab(this);
  clock_.start();
  last_command_time_ = 0;
  PC_UI_LOG_DEBUG("finish create dialog");
}

NoStreamProjectionDialog::~NoStreamProjectionDialog() {
  releaseApplicationKeys();
  delete key_grab_;
}

void NoStreamProjectionDialog::setFileUrl(const QByteArray& address) {
  PC_UI_LOG_DEBUG("setFileUrl");
  file_url_ = address;
  // Of the room the desktop leaves (its panels taken off): a window wider or taller than that
  // cannot be maximised on Wayland, where the desktop ends a program whose window refuses the
  // size it was given.
  const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
  web_view_->setPreferredSize(
      QSize(static_cast<int>(desktop.width() * 0.9), static_cast<int>(desktop.height() * 0.77)));
  // A window's first size is at most two thirds of the screen; this one asks for its whole view.
  if (!isMaximized()) resize(sizeHint().boundedTo(desktop.size()));

  const QUrl url = QUrl::fromEncoded(address);
  LcWebPage* page = web_view_->replacePage();
  page->setViewAddress(url);
  QWebEngineSettings* settings = web_view_->settings();
  for (QWebEngineSettings::WebAttribute attribute :
       {QWebEngineSettings::PluginsEnabled, QWebEngineSettings::PrintElementBackgrounds,
        QWebEngineSettings::AutoLoadImages, QWebEngineSettings::LocalStorageEnabled,
        QWebEngineSettings::WebGLEnabled, QWebEngineSettings::JavascriptEnabled,
        QWebEngineSettings::JavascriptCanOpenWindows,
        QWebEngineSettings::JavascriptCanAccessClipboard,
        QWebEngineSettings::Accelerated2dCanvasEnabled}) {
    settings->setAttribute(attribute, true);
  }
  web_view_->setLoaded(false);
  web_view_->load(url);
  web_view_->update();
  web_view_->show();
}

void NoStreamProjectionDialog::grabApplicationKeys() {
  qApp->installEventFilter(key_grab_);
}

void NoStreamProjectionDialog::releaseApplicationKeys() {
  qApp->removeEventFilter(key_grab_);
}

// ---- paging ----

void NoStreamProjectionDialog::onPrePage() {
  PC_UI_LOG_DEBUG("onPrePage");
  sendPageCommand(ProjectionCommand_Pre, "onPrePage to fast, ignore it");
}

void NoStreamProjectionDialog::onNextPage() {
  PC_UI_LOG_DEBUG("onNextPage");
  sendPageCommand(ProjectionCommand_Next, "onNextPage to fast, ignore it");
}

void NoStreamProjectionDialog::sendPageCommand(ProjectionCommand command,
                                               const char* too_fast_text) {
  const qint64 now = clock_.elapsed();
  if (now - last_command_time_ < kCommandIntervalMs) {
    PC_UI_LOG_DEBUG(too_fast_text);
    return;
  }
  if (web_view_ != nullptr && web_view_->isLoaded() && session_ != nullptr) {
    session_->sendProjectionCommand(command);
  } else {
    PC_UI_LOG_DEBUG("web view is not ready");
  }
  last_command_time_ = now;
}

void NoStreamProjectionDialog::onShowComments() {
  PC_UI_LOG_DEBUG("onShowComments");
  web_view_->page()->runJavaScript("dts_showOrHideNotes()");
}

void NoStreamProjectionDialog::prePage() {
  PC_UI_LOG_DEBUG("prePage");
  QMetaObject::invokeMethod(
      this, [this] { postPageKey(Qt::Key_Up); }, Qt::QueuedConnection);
}

void NoStreamProjectionDialog::nextPage() {
  PC_UI_LOG_DEBUG("nextPage");
  QMetaObject::invokeMethod(
      this, [this] { postPageKey(Qt::Key_Down); }, Qt::QueuedConnection);
}

void NoStreamProjectionDialog::postPageKey(int key) {
  // The engine's own widget takes the keys; it changes with the page, so it is asked each time.
  QWidget* target = web_view_->focusProxy();
  if (target == nullptr) target = web_view_;
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

// ---- keys ----

void NoStreamProjectionDialog::keyPressEvent(QKeyEvent* event) {
  PC_UI_LOG_DEBUG("keyPressEvent");
  if (!handleKey(event)) QWidget::keyPressEvent(event);
}

bool NoStreamProjectionDialog::handleKey(QKeyEvent* event) {
  PC_UI_LOG_DEBUG("eventFilter KeyPress");
  const int key = event->key();
  const quint64 timestamp = event->timestamp();
  if (timestamp != 0) {
    // The page's own keys only mark the time; they page nothing here.
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      last_key_time_ = timestamp;
      return true;
    }
    if (last_key_time_ != 0 && timestamp >= last_key_time_ &&
        timestamp - last_key_time_ < kKeyIntervalMs) {
      PC_UI_LOG_DEBUG("eventFilter KeyPress pre_pressed_timestamp=" << last_key_time_);
      PC_UI_LOG_DEBUG("keyEvent->timestamp()=" << timestamp);
      PC_UI_LOG_DEBUG("diff=" << (timestamp - last_key_time_));
      PC_UI_LOG_DEBUG("input so fast, ignore it");
      last_key_time_ = timestamp;
      return true;
    }
    last_key_time_ = timestamp;
  }
  switch (key) {
    case Qt::Key_Escape:
      close();
      return true;
    case Qt::Key_Space:
      PC_UI_LOG_DEBUG("Key_Space");
      onNextPage();
      return true;
    case Qt::Key_Left:
      PC_UI_LOG_DEBUG("Key_Left");
      onPrePage();
      return true;
    case Qt::Key_Right:
      PC_UI_LOG_DEBUG("Key_Right");
      onNextPage();
      return true;
    case Qt::Key_Down:
      PC_UI_LOG_DEBUG("Key_Down");
      return true;
    case Qt::Key_Up:
      PC_UI_LOG_DEBUG("Key_Up");
      return true;
    default:
      return false;
  }
}

// ---- the view's events ----

void NoStreamProjectionDialog::watchViewWidget(QObject* object) {
  object->installEventFilter(this);
  for (QObject* child : object->children()) {
    if (child->isWidgetType()) watchViewWidget(child);
  }
}

bool NoStreamProjectionDialog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      // The engine adds its own widget to the view (and replaces it after a navigation).
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) watchViewWidget(child);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return true;  // the document cannot be clicked
    case QEvent::KeyPress:
      // Keys that reach the view are watched, then go on to the page.
      handleKey(static_cast<QKeyEvent*>(event));
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- moving and closing ----

void NoStreamProjectionDialog::mousePressEvent(QMouseEvent* event) {
  dragging_ = true;
  last_mouse_position_ = event->globalPosition().toPoint();
  PC_UI_LOG_DEBUG("x: " << last_mouse_position_.x() << " y " << last_mouse_position_.y());
}

void NoStreamProjectionDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || isMaximized()) return;
  const QPoint now = event->globalPosition().toPoint();
  move(pos() + now - last_mouse_position_);
  last_mouse_position_ = now;
}

void NoStreamProjectionDialog::mouseReleaseEvent(QMouseEvent*) {
  PC_UI_LOG_DEBUG("mouseReleaseEvent");
  dragging_ = false;
}

void NoStreamProjectionDialog::closeEvent(QCloseEvent* event) {
  PC_UI_LOG_DEBUG("NoStreamProjectionDialog closeEvent");
  web_view_->load(QUrl());
  web_view_->setLoaded(false);
  emit closeDialog();
  event->accept();
}

// The meta-object code stays in this object file (see ui/CMakeLists.txt: programs that use only
// the document client must not be made to link the windows and the session facade).
#include "moc_no_stream_projection_dialog.cpp"
