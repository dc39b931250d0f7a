#include "ui/web_view.h"

#include <QChildEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWidget>

#include "log4z/ui_log_line.h"
#include "ui/interface_font.h"
#include "ui/lc_web_page.h"

namespace {

// The engine cuts every load under way when the machine's addresses or links change (a network
// joined or left, an interface coming up). Like a browser, the view loads such a page again; a
// bounded number of times, so that a network that keeps changing still ends in a finished load.
constexpr int kNetworkChangedError = -21;
constexpr int kMaxReloadsAfterNetworkChange = 3;

bool CutByNetworkChange(const QWebEngineLoadingInfo& info) {
  return info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
         info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain &&
         info.errorCode() == kNetworkChangedError;
}

// Paints the view's loading text; lets every mouse event through to the view.
class LoadingOverlay : public QWidget {
 public:
  explicit LoadingOverlay(WebView* view) : QWidget(view), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QString text = view_->loadingText();
    if (text.isEmpty()) return;
    QPainter painter(this);
    painter.setFont(InterfaceFont(30));
    // 330 x 80, its left edge 150 px left of the centre, its bottom 1 px above the centre.
    const QPoint centre = rect().center();
    const QRect box(centre.x() - 150, centre.y() - 1 - 80, 330, 80);
    painter.drawText(box, Qt::AlignCenter, text);
  }

 private:
  WebView* view_;
};

}  // namespace

WebView::WebView(const QString& ca_file, QWidget* parent)
    : QWebEngineView(parent), ca_file_(ca_file) {
  overlay_ = new LoadingOverlay(this);
  replacePage();
  connect(this, &QWebEngineView::loadProgress, this, &WebView::onLoadProgress);
  load(QUrl());
}

LcWebPage* WebView::replacePage() {
  // The engine deletes a replaced page it created itself; a page of ours may still be alive.
  QPointer<QWebEnginePage> old = page();
  auto* fresh = new LcWebPage(ca_file_, this);
  setPage(fresh);
  reloads_after_network_change_ = 0;
  connect(fresh, &QWebEnginePage::loadingChanged, this, &WebView::onLoadingChanged);
  if (old != nullptr && old != fresh) delete old.data();
  overlay_->raise();
  return fresh;
}

void WebView::setLoaded(bool loaded) {
  loaded_ = loaded;
  overlay_->update();
}

void WebView::setPreferredSize(const QSize& size) {
  preferred_size_ = size;
  setMinimumSize(0, 0);
  setMaximumSize(size);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  updateGeometry();
}

QSize WebView::sizeHint() const {
  return preferred_size_.isValid() ? preferred_size_ : QWebEngineView::sizeHint();
}

QString WebView::loadingText() const {
  if (loaded_ || load_progress_ >= 80) return QString();
  return tr("STRING_LAODING") + QString::number(load_progress_) + "%";
}

void WebView::onLoadFinished() {
  PC_UI_LOG_DEBUG("loadFinished");
  setLoaded(true);
}

void WebView::onLoadingChanged(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
  if (CutByNetworkChange(info) && reloads_after_network_change_ < kMaxReloadsAfterNetworkChange) {
    ++reloads_after_network_change_;
    PC_UI_LOG_WARN("load cut by a network change, loading again");
    // Not from inside the engine's own notification.
    QWebEnginePage* current = page();
    const QUrl url = info.url();
    QTimer::singleShot(0, current, [current, url] { current->load(url); });
    return;
  }
  onLoadFinished();
}

void WebView::onLoadProgress(int load_progress) {
  PC_UI_LOG_DEBUG("loadProgress " << load_progress);
  load_progress_ = load_progress;
  overlay_->update();
}

bool WebView::event(QEvent* event) {
  // The engine puts its own widget into the view after a page change: keep the text above it.
  if (event->type() == QEvent::ChildAdded && overlay_ != nullptr) {
    const auto* child = static_cast<QChildEvent*>(event)->child();
    if (child != overlay_ && child->isWidgetType()) overlay_->raise();
  }
  return QWebEngineView::event(event);
}

void WebView::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  overlay_->setGeometry(rect());
}

// The meta-object code stays in this object file (see ui/CMakeLists.txt: programs that use only
// the document client must not be made to link the windows and the session facade).
#include "moc_web_view.cpp"
