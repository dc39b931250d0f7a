#include "tools/box/document/document_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <cmath>

#include "mmpcommon/mmp_gpb.h"
#include "tools/box/control/box_event_log.h"
#include "tools/box/control/control_server.h"
#include "tools/box/document/box_web_page.h"
#include "tools/box/document/engine_check.h"
#include "tools/box/document/view_address.h"

namespace {

// The headless box's view: a TV picture. (The offscreen screen is smaller, which does not
// matter to a window nobody sees.)
constexpr int kHeadlessWidth = 1280;
constexpr int kHeadlessHeight = 720;
// The page number is read this often while a document is shown...
constexpr int kPollMs = 500;
// ...and this often for a while after a command, until its effect has shown.
constexpr int kSettlePollMs = 30;
constexpr int kSettleMs = 800;
// A read that has not come back after this long (a busy renderer) no longer holds back the next.
constexpr int kReadStaleMs = 2000;
// Refused navigations and requests written per document; later ones are not written.
constexpr int kRefusedLines = 20;
// Page numbers beyond this are not taken from a page.
constexpr double kMaxPage = 1000000;
// Commands waiting for the page to take input; more are refused.
constexpr size_t kMaxWaiting = 32;
// A page whose input the box cannot see is taken as ready after this long.
constexpr int kReadyAfterMs = 5000;
// While the page does not take input, a probe key goes to it this often.
constexpr int kProbeKeyMs = 100;
// The notes switch in the queue of waiting commands.
constexpr int kNotes = -1;
// The script world the box's own probes run in: the page's scripts do not see it.
constexpr quint32 kBoxWorld = 1;
// The engine cuts the loads under way when the addresses or links change; such a load is made
// again, this many times per document at most.
constexpr int kMaxNetworkReloads = 3;
constexpr int kNetworkChangedError = -21;

bool CutByNetworkChange(const QWebEngineLoadingInfo& info) {
  return info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
         info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain &&
         info.errorCode() == kNetworkChangedError;
}

// Both numbers of the view page's contract; 0 for one the page does not offer.
const char kReadPageScript[] =
    "(function () {"
    "  return [typeof dts_currentPage === 'number' ? dts_currentPage : 0,"
    "          typeof dts_pageCount === 'number' ? dts_pageCount : 0];"
    "})()";
// Counts the keys the page receives, from the first call on; answers the count so far.
const char kKeysScript[] =
    "(function () {"
    "  if (window.lcBoxKeys === undefined) {"
    "    window.lcBoxKeys = 0;"
    "    document.addEventListener('keydown', function () { window.lcBoxKeys++; }, true);"
    "  }"
    "  return window.lcBoxKeys;"
    "})()";
// True when the page offers the notes switch (and it was called).
const char kNotesScript[] =
    "typeof dts_showOrHideNotes === 'function' ? (dts_showOrHideNotes(), true) : false";

// A page number from the page's script: a whole number within bounds, else 0.
int PageNumber(const QVariant& value) {
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok || !std::isfinite(number) || number < 0 || number > kMaxPage) return 0;
  if (number != std::floor(number)) return 0;
  return static_cast<int>(number);
}

}  // namespace

DocumentView::DocumentView(BoxEventLog* log, QWidget* host) : log_(log), host_(host) {
  poll_.setInterval(kPollMs);
  QObject::connect(&poll_, &QTimer::timeout, this, [this]() { Poll(); });
  if (host_ != nullptr) host_->installEventFilter(this);
}

DocumentView::~DocumentView() {
  alive_.reset();
  // The page's last signals must not reach a view half gone.
  if (page_ != nullptr) QObject::disconnect(page_.get(), nullptr, this, nullptr);
  if (host_ != nullptr) host_->removeEventFilter(this);
  view_.reset();
  page_.reset();
  profile_.reset();
}

void DocumentView::Open(const std::string& url) {
  QMetaObject::invokeMethod(
      this, [this, url]() { OpenNow(url); }, Qt::QueuedConnection);
}

void DocumentView::Command(int command_id, int command) {
  QMetaObject::invokeMethod(
      this, [this, command_id, command]() { Enqueue(command_id, command); }, Qt::QueuedConnection);
}

void DocumentView::ToggleNotes() {
  QMetaObject::invokeMethod(
      this, [this]() { Enqueue(0, kNotes); }, Qt::QueuedConnection);
}

void DocumentView::Close() {
  QMetaObject::invokeMethod(
      this, [this]() { CloseNow(); }, Qt::QueuedConnection);
}

DocumentStatus DocumentView::status() const {
  std::lock_guard<std::mutex> guard(status_lock_);
  return status_;
}

void DocumentView::SetStatus(bool open, int page, int count) {
  std::lock_guard<std::mutex> guard(status_lock_);
  status_.open = open;
  status_.page = page;
  status_.count = count;
}

bool DocumentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize && view_ != nullptr) {
    view_->setGeometry(host_->rect());
  }
  return QObject::eventFilter(watched, event);
}

void DocumentView::CreateView() {
  // No storage name: an off-the-record profile, nothing of the pages is kept on disk.
  profile_ = std::make_unique<QWebEngineProfile>();
  page_ = std::make_unique<BoxWebPage>(
      profile_.get(), [this](const QUrl& url, const char* kind) { OnRefused(url, kind); });
  view_ = std::make_unique<QWebEngineView>(host_);
  view_->setPage(page_.get());
  if (host_ != nullptr) {
    view_->setGeometry(host_->rect());
  } else {
    view_->resize(kHeadlessWidth, kHeadlessHeight);
  }
  QObject::connect(page_.get(), &QWebEnginePage::loadingChanged, this,
                   [this](const QWebEngineLoadingInfo& info) { OnLoading(info); });
  QObject::connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     OnRendererEnded(static_cast<int>(status), code);
                   });
}

void DocumentView::OnRendererEnded(int status, int exit_code) {
  loaded_ = ready_ = false;
  // The page is gone: once per document the box loads it again (a page that takes its
  // renderer down every time would otherwise do so for ever).
  const bool reload = open_ && !reloaded_after_crash_;
  DropWaiting("renderer ended");
  log_->Event(
      "document_renderer_ended",
      JsonFields().Add("status", status).Add("exit_code", exit_code).Add("reloaded", reload));
  if (!reload) return;
  reloaded_after_crash_ = true;
  page_->triggerAction(QWebEnginePage::Reload);
}

void DocumentView::OpenNow(const std::string& url) {
  const QUrl address(QString::fromStdString(url));
  QString why;
  if (!IsLoadableViewAddress(address, &why) || (view_ == nullptr && !BrowserEngineCanStart(&why))) {
    CloseNow();
    log_->Event("document_refused",
                JsonFields().Add("file_url", RedactViewAddress(url)).Add("why", why.toStdString()));
    return;
  }
  if (view_ == nullptr) CreateView();
  DropWaiting("replaced");
  ++generation_;
  open_ = true;
  loaded_ = ready_ = probing_ = false;
  refused_ = 0;
  reloaded_after_crash_ = false;
  reloads_after_network_change_ = 0;
  reported_page_ = -1;
  reported_count_ = -1;
  reading_ = false;
  view_url_ = address;
  SetStatus(true, 0, 0);
  log_->Event("document_open", JsonFields().Add("file_url", RedactViewAddress(url)));
  page_->LoadView(address);
  view_->show();
  view_->raise();
  poll_.start(kPollMs);
}

void DocumentView::OnLoading(const QWebEngineLoadingInfo& info) {
  const bool ours = open_ && SameOrigin(info.url(), view_url_);
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      if (ours) loaded_ = ready_ = false;
      break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
      if (ours && CutByNetworkChange(info) && reloads_after_network_change_ < kMaxNetworkReloads) {
        ReloadAfterNetworkChange(info.url());
      } else if (ours) {
        OnLoadDone(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus,
                   info.errorString());
      }
      break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      // A navigation elsewhere that the view refused can cut its page's own load short; the
      // page stays, and is taken as loaded.
      if (!ours && open_ && !loaded_) OnLoadDone(page_->url(), false, QStringLiteral("stopped"));
      break;
  }
}

void DocumentView::ReloadAfterNetworkChange(const QUrl& url) {
  ++reloads_after_network_change_;
  log_->Event("document_reload", JsonFields().Add("why", "network changed"));
  // Not from inside the engine's own notification.
  const int generation = generation_;
  QTimer::singleShot(0, this, [this, generation, url] {
    if (generation == generation_ && open_) page_->load(url);
  });
}

void DocumentView::OnLoadDone(const QUrl& url, bool ok, const QString& error) {
  if (!open_ || !SameOrigin(url, view_url_)) return;  // the empty page, or a refused address
  loaded_ = true;
  ready_ = false;
  loaded_at_.start();
  probe_key_.invalidate();
  JsonFields fields;
  fields.Add("ok", ok);
  if (!ok) fields.Add("error", error.toStdString());
  log_->Event("document_loaded", fields);
  ReadPage();
  ProbeReady();
  Settle();
}

void DocumentView::ProbeReady() {
  if (!loaded_ || ready_) return;
  if (loaded_at_.elapsed() >= kReadyAfterMs) {
    BecomeReady();
    return;
  }
  if (probing_) return;
  probing_ = true;
  const int generation = generation_;
  const std::weak_ptr<int> alive = alive_;
  page_->runJavaScript(QString::fromLatin1(kKeysScript), kBoxWorld,
                       [this, alive, generation](const QVariant& keys) {
                         if (alive.expired()) return;
                         probing_ = false;
                         if (generation != generation_ || !loaded_ || ready_) return;
                         if (keys.toInt() > 0) {
                           BecomeReady();
                         } else if (!probe_key_.isValid() || probe_key_.elapsed() >= kProbeKeyMs) {
                           // Shift alone: a key no page acts on.
                           probe_key_.start();
                           PostKey(Qt::Key_Shift);
                         }
                       });
}

void DocumentView::BecomeReady() {
  ready_ = true;
  while (ready_ && !waiting_.empty()) {  // a reload among them makes the rest wait again
    const Waiting next = waiting_.front();
    waiting_.pop_front();
    Carry(next.command_id, next.command);
  }
}

void DocumentView::DropWaiting(const char* why) {
  while (!waiting_.empty()) {
    Refuse(waiting_.front(), why);
    waiting_.pop_front();
  }
}

void DocumentView::Refuse(const Waiting& command, const char* why) {
  if (command.command == kNotes) {
    log_->Event("document_notes", JsonFields().Add("called", false).Add("why", why));
    return;
  }
  log_->Event("document_command", JsonFields()
                                      .Add("id", command.command_id)
                                      .Add("command", PagingCommandName(command.command))
                                      .Add("done", false)
                                      .Add("why", why));
}

void DocumentView::Enqueue(int command_id, int command) {
  const Waiting next{command_id, command};
  if (!open_) {
    Refuse(next, "no document");
  } else if (ready_ && waiting_.empty()) {
    Carry(command_id, command);
  } else if (waiting_.size() >= kMaxWaiting) {
    Refuse(next, "too many waiting");
  } else {
    waiting_.push_back(next);
  }
}

void DocumentView::Carry(int command_id, int command) {
  if (command == kNotes) {
    ToggleNotesNow();
    return;
  }
  const char* why = nullptr;
  if (command == 2) {
    // Commands after it wait for the page it loads.
    loaded_ = ready_ = false;
    page_->triggerAction(QWebEnginePage::Reload);
  } else if (command != 0 && command != 1) {
    why = "unknown command";
  } else if (!PostKey(command == 0 ? Qt::Key_Up : Qt::Key_Down)) {
    why = "no focus proxy";
  }
  JsonFields fields;
  fields.Add("id", command_id)
      .Add("command", PagingCommandName(command))
      .Add("done", why == nullptr);
  if (why != nullptr) fields.Add("why", why);
  log_->Event("document_command", fields);
  if (why == nullptr) Settle();
}

bool DocumentView::PostKey(int key) {
  // Looked up each time: the proxy changes when the page's renderer does.
  QWidget* target = view_->focusProxy();
  if (target == nullptr) return false;
  const auto code = static_cast<Qt::Key>(key);
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, code, Qt::NoModifier));
  return true;
}

void DocumentView::ToggleNotesNow() {
  const std::weak_ptr<int> alive = alive_;
  page_->runJavaScript(QString::fromLatin1(kNotesScript), 0, [this, alive](const QVariant& value) {
    if (alive.expired()) return;
    JsonFields fields;
    fields.Add("called", value.toBool());
    if (!value.toBool()) fields.Add("why", "the page has no dts_showOrHideNotes()");
    log_->Event("document_notes", fields);
    Settle();
  });
}

void DocumentView::CloseNow() {
  if (view_ == nullptr || !open_) return;
  DropWaiting("closed");
  ++generation_;
  open_ = false;
  loaded_ = ready_ = probing_ = false;
  view_url_ = QUrl();
  poll_.stop();
  page_->LoadBlank();
  view_->hide();
  SetStatus(false, 0, 0);
  log_->Event("document_closed");
}

void DocumentView::OnRefused(const QUrl& url, const char* kind) {
  if (++refused_ > kRefusedLines) return;
  log_->Event("document_blocked",
              JsonFields()
                  .Add("kind", kind)
                  .Add("url", RedactViewAddress(url.toString(QUrl::FullyEncoded).toStdString())));
}

void DocumentView::Settle() {
  settle_.start();
  poll_.setInterval(kSettlePollMs);
}

void DocumentView::Poll() {
  // Quick polls also while a loaded page has not yet drawn: commands may be waiting for it.
  if (settle_.isValid() && settle_.elapsed() > kSettleMs && !(loaded_ && !ready_)) {
    settle_.invalidate();
    poll_.setInterval(kPollMs);
  }
  ProbeReady();
  ReadPage();
}

void DocumentView::ReadPage() {
  if (!open_ || !loaded_) return;
  if (reading_ && read_started_.elapsed() < kReadStaleMs) return;
  reading_ = true;
  read_started_.start();
  const int generation = generation_;
  const std::weak_ptr<int> alive = alive_;
  page_->runJavaScript(QString::fromLatin1(kReadPageScript), 0,
                       [this, alive, generation](const QVariant& value) {
                         if (!alive.expired()) TakePage(generation, value);
                       });
}

void DocumentView::TakePage(int generation, const QVariant& value) {
  reading_ = false;
  if (generation != generation_) return;  // an answer about a document no longer shown
  const QVariantList numbers = value.toList();
  const int page = numbers.size() == 2 ? PageNumber(numbers[0]) : 0;
  const int count = numbers.size() == 2 ? PageNumber(numbers[1]) : 0;
  if (page == reported_page_ && count == reported_count_) return;
  reported_page_ = page;
  reported_count_ = count;
  SetStatus(true, page, count);
  log_->Event("document_page", JsonFields().Add("page", page).Add("count", count));
}
