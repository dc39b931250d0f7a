// GlimmerDialog: construction, the projection states, the start sequence and its wait for the box.
#include "ui/glimmer_qt_win.h"

#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringListModel>
#include <cstring>
#include <thread>

#include "log4z/ui_log_line.h"
#include "mmpcommon/log_escape.h"
#include "ui/click_q_label.h"
#include "ui/no_stream_projection_dialog.h"

namespace {

// The box answers a start request within this time, or the start fails.
constexpr qint64 kAnswerWaitMs = 4000;

}  // namespace

// The widgets are built first because later steps use them (the completer, the row edits); then
// come the session, the history, the document client and the document window, which gets the CA
// file from the same settings as the client.
GlimmerDialog::GlimmerDialog(QWidget* parent, int document_request_limit_ms) : QDialog(parent) {
  PC_UI_LOG_DEBUG("start create dialog");
  buildWindow();
  state_ = Pc_State_Idle;
  video_mode_ = 0;
  mode_ = 0;

  session_ = new P2PDsClientSessionProxy(this);
  session_->init();

  dragging_ = false;
  link_num_ = 1;

  // Without a readable history file, the rows get no completer until a start is accepted.
  if (history_.load(LinkCodeHistory::defaultPath())) {
    completer_->setModel(new QStringListModel(history_.entries(), completer_));
    for (QLineEdit* edit : code_edits_) edit->setCompleter(completer_);
  }

  const AppSettings settings = LoadAppSettings();
  dts_client_ = new DtsClientProxy(settings.document_service, document_request_limit_ms);
  connect(dts_client_, &DtsClientProxy::onUploadProgress, this,
          &GlimmerDialog::onUploadFileProgress);
  connect(dts_client_, &DtsClientProxy::onSlideProgress, this, &GlimmerDialog::onSlideProgress);
  document_path_ = ".";

  no_stream_dialog_ = new NoStreamProjectionDialog(settings.document_service.ca_file);
  no_stream_dialog_->setWindowTitle(tr("STRING_NO_STREAM_PROJECTION"));
  no_stream_dialog_->setSessionProxy(session_);
  connect(no_stream_dialog_, &NoStreamProjectionDialog::closeDialog, this,
          &GlimmerDialog::closeNoStreamProjectionDialog);

  // Stop requests from any thread go through this signal; AutoConnection queues those emitted
  // elsewhere, so the stop runs on the window's thread.
  connect(this, &GlimmerDialog::singalsOnStopProjection, this,
          &GlimmerDialog::stopProjectionByUIThread, Qt::AutoConnection);
  PC_UI_LOG_DEBUG("finish create dialog");
}

GlimmerDialog::~GlimmerDialog() {
  history_.save(LinkCodeHistory::defaultPath());
  // The session's thread is stopped first: its callbacks reach the document window.
  session_->terminate();
  delete session_;
  session_ = nullptr;
  delete no_stream_dialog_;
  no_stream_dialog_ = nullptr;
  delete dts_client_;
  dts_client_ = nullptr;
}

// ---- session callbacks (network thread) ----

void GlimmerDialog::onAcceptStartProjection() {
  PC_UI_LOG_DEBUG("onAcceptStartProjection");
  // Only the answer that moved the state out of Init logs a change.
  if (answerTheWait(Pc_State_Server_Accept_Projection)) {
    logStateChange(Pc_State_Init, Pc_State_Server_Accept_Projection);
  }
}

void GlimmerDialog::onRejectProjection(int reject_reason) {
  PC_UI_LOG_DEBUG("onRejectProjection " << reject_reason);
  answerTheWait(Pc_State_Server_Reject_Projection);
}

void GlimmerDialog::onPeerBusy() {
  PC_UI_LOG_DEBUG("onPeerBusy");
  answerTheWait(Pc_State_Server_Busy);
}

bool GlimmerDialog::answerTheWait(PcState answer) {
  int waiting = Pc_State_Init;
  // Compare-and-swap from Init, so the answer lands only while the window still waits; on failure,
  // waiting receives the current state for the log.
  if (state_.compare_exchange_strong(waiting, answer)) return true;
  // The window gave up waiting just before the answer came; its cancel, queued behind this
  // answer, stops whatever the answer started.
  PC_UI_LOG_WARN("answer " << PcStateName(answer) << " after the wait ended, state "
                           << PcStateName(waiting));
  return false;
}

void GlimmerDialog::onStopProjectionRequest() {
  PC_UI_LOG_DEBUG("onStopProjectionRequest");
  // A stop from the box overwrites any state; the signal then carries the stop to the window's
  // thread.
  state_ = Pc_State_Server_Stop_Projection;
  emit singalsOnStopProjection();
}

void GlimmerDialog::onNoStreamProjectionCommandResponse(int command) {
  PC_UI_LOG_DEBUG("onNoStreamProjectionCommandResponse " << command);
  if (no_stream_dialog_ == nullptr) {
    PC_UI_LOG_DEBUG("no_stream_projeciton_dialog is null");
    return;
  }
  // Command values other than these two are ignored.
  if (command == ProjectionCommand_Pre) {
    no_stream_dialog_->prePage();
  } else if (command == ProjectionCommand_Next) {
    no_stream_dialog_->nextPage();
  }
}

void GlimmerDialog::logStateChange(int old, PcState state) {
  PC_UI_LOG_DEBUG("change state from " << PcStateName(old) << " to " << PcStateName(state));
}

// ---- buttons ----

void GlimmerDialog::onStartOrStopProjectionButtonClicked() {
  PC_UI_LOG_DEBUG("onStartOrStopProjectionButtonClicked");
  // What the window shows decides: Disconnect always stops, whatever the box answered since.
  if (projecting_shown_) {
    emit singalsOnStopProjection();
  } else {
    startProjection(0);
  }
}

void GlimmerDialog::onStartOrStopProjectionInNoStreamButtonClicked() {
  PC_UI_LOG_DEBUG("onStartOrStopProjectionInNoStreamButtonClicked");
  if (projecting_shown_) {
    emit singalsOnStopProjection();
  } else {
    startProjection(1);
  }
}

void GlimmerDialog::onProjecionModeChangeClicked(int value) {
  PC_UI_LOG_DEBUG("onProjecionModeChangeClicked " << value);
  // A value other than 0 or 1 changes nothing but still clears the message.
  if (value == 0) {
    mode_ = 0;
    document_pair_->hide();
    document_label_->hide();
    start_button_->show();
  } else if (value == 1) {
    mode_ = 1;
    document_pair_->show();
    document_label_->show();
    start_button_->hide();
  }
  message_label_->clear();
}

void GlimmerDialog::onAddProjectionClicked() {
  // link_num_ stays at 1 or 2: add at 2 gives 3, which is set back to 2, and delete at 1 gives 0,
  // which is set back to 1, with nothing redrawn.
  ++link_num_;
  if (link_num_ < 3) {
    showRows();
  } else {
    PC_UI_LOG_DEBUG("link_num_ is larget than 3");
    link_num_ = 2;
  }
}

void GlimmerDialog::onDeleteProjectionClicked() {
  --link_num_;
  if (link_num_ > 0) {
    showRows();
  } else {
    PC_UI_LOG_DEBUG("link_num_ is equal 0");
    link_num_ = 1;
  }
}

void GlimmerDialog::showRows() {
  // Row i shows when i < link_num_; a link_num_ of 1 shows only row 0.
  for (int i = 0; i < kRows; ++i) code_rows_[i]->setVisible(i < link_num_);
}

void GlimmerDialog::showMessage(const QString& text) {
  message_label_->setText(text);
}

// ---- the start sequence ----

bool GlimmerDialog::checkLinkCodeVaild(const QByteArray& code) {
  PC_UI_LOG_DEBUG("checkLinkCodeVaild " << EscapeForLog(code.toStdString()));
  // Only the byte length is checked: five UTF-8 bytes, so a non-ASCII character counts as more
  // than one.
  return code.size() == 5;
}

int GlimmerDialog::startProjection(int mode) {
  PC_UI_LOG_DEBUG("startProjection");
  // A second start during the wait, reachable through processEvents in waitForTheBox, stops here.
  if (state_ == Pc_State_Init) {
    PC_UI_LOG_WARN("projection is staring");
    return -1;
  }
  QByteArray codes[kRows];
  for (int i = 0; i < link_num_; ++i) {
    codes[i] = code_edits_[i]->text().toUtf8();
    if (!checkLinkCodeVaild(codes[i])) {
      PC_UI_LOG_WARN("remote server code len is not 5");
      startProjectionFailed(
          QT_TRANSLATE_NOOP("GlimmerDialog", "STRING_PROJECTION_VERFCODE_FORMAT_WRONG"));
      return -1;
    }
    // Each row is compared with the row before it.
    if (i > 0 && codes[i] == codes[i - 1]) {
      PC_UI_LOG_WARN("projection code is the same");
      startProjectionFailed(QT_TRANSLATE_NOOP("GlimmerDialog", "STRING_PROJECTION_VERFCODE_SAME"));
      return -1;
    }
  }
  // The state becomes Init before the session starts, so an early answer finds the wait already
  // open.
  state_ = Pc_State_Init;
  showMessage(tr("STRING_IS_UNDER_CONNECTING"));

  P2PDsClientSettings settings;
  for (int i = 0; i < link_num_; ++i) {
    // qstrncpy truncates to the field and always terminates it.
    qstrncpy(settings.verf_codes[i], codes[i].constData(), sizeof(settings.verf_codes[i]));
  }
  // On failure, each preparer resets the state to Idle and shows its own message.
  if (mode == 1 && !prepareDocument(&settings)) return -1;
  if (mode == 0 && !prepareScreen()) return -1;

  settings.link_num = link_num_;
  settings.projection_mode = mode;
  settings.video_mode = video_mode_;
  // A session that cannot start returns the state to Idle at once, with no wait.
  if (session_->startProjection(settings) != 0) {
    startProjectionFailed(QT_TRANSLATE_NOOP("GlimmerDialog", "STRING_PROJECTION_FAIED"));
    PC_UI_LOG_WARN("startProjection failed");
    state_ = Pc_State_Idle;
    return -1;
  }
  // Returns 0 even when the box refuses; actOnTheAnswer shows the outcome.
  actOnTheAnswer(waitForTheBox(), mode);
  return 0;
}

bool GlimmerDialog::prepareDocument(P2PDsClientSettings* settings) {
  const QFileInfo document(document_path_);
  if (!document.isFile()) {
    PC_UI_LOG_WARN("no choose file");
    showMessage(tr("STRING_NO_CHOOSE_FILE"));
    state_ = Pc_State_Idle;
    return false;
  }
  // file_id_ is reused when already set, and it is cleared only after a successful preparation.
  if (file_id_.empty()) file_id_ = dts_client_->getFileId(document_path_.toStdString());
  if (file_id_.empty()) {
    PC_UI_LOG_WARN("file id is null");
    state_ = Pc_State_Idle;
    showDocumentFailure(tr("STRING_PROCESS_FILE_FAILED"));
    return false;
  }
  const std::vector<std::string> urls =
      dts_client_->getViewAddresses(file_id_, document_path_.toStdString(), boxAddresses());
  // One address for the PC's own view, then one per box; each must fit its field whole.
  bool urls_fit = urls.size() >= static_cast<size_t>(link_num_) + 1;
  for (int i = 0; urls_fit && i <= link_num_; ++i) {
    urls_fit = urls[i].size() < sizeof(settings->file_urls[0]);
  }
  if (!urls_fit) {
    PC_UI_LOG_WARN("get file url failed");
    state_ = Pc_State_Idle;
    dts_client_->endProjection();
    showDocumentFailure(tr("STRING_TRANSFER_FILE_FAILED"));
    return false;
  }
  const QByteArray suffix = document.suffix().toUtf8();
  // The suffix must also leave room for the terminator.
  if (suffix.size() >= static_cast<int>(sizeof(settings->file_suffix))) {
    PC_UI_LOG_WARN("file suffix is too long");
    state_ = Pc_State_Idle;
    showMessage(tr("STRING_PROCESS_FILE_FAILED"));
    return false;
  }
  qstrncpy(settings->file_suffix, suffix.constData(), sizeof(settings->file_suffix));
  no_stream_dialog_->setFileUrl(QByteArray::fromStdString(urls[0]));
  for (int i = 0; i < link_num_; ++i) {
    qstrncpy(settings->file_urls[i], urls[i + 1].c_str(), sizeof(settings->file_urls[i]));
  }
  // Cleared so the next start asks the client for a fresh id.
  file_id_.clear();
  return true;
}

bool GlimmerDialog::prepareScreen() {
  char reason[512] = {};
  int result = -1;
  QEventLoop loop;
  // The desktop check runs on its own thread while a local event loop keeps the interface
  // responsive; the thread queues the loop's quit, and join comes before reason and result are
  // read.
  std::thread check([&] {
    result = P2PDsClientSessionProxy::prepareDesktopCapture(reason, sizeof(reason));
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  check.join();
  if (result == 0) return true;
  PC_UI_LOG_WARN("screen cannot be captured: " << reason);
  showMessage(QString::fromUtf8(reason));
  state_ = Pc_State_Idle;
  return false;
}

void GlimmerDialog::showCaptureFailure() {
  char reason[512] = {};
  // Only a return of 1 means a failure reason was recorded.
  if (P2PDsClientSessionProxy::lastCaptureFailure(reason, sizeof(reason)) != 1) return;
  PC_UI_LOG_WARN("screen capture stopped: " << reason);
  showMessage(QString::fromUtf8(reason));
}

std::vector<std::string> GlimmerDialog::boxAddresses() {
  std::vector<std::string> addresses;
  for (int i = 0; i < link_num_; ++i) {
    // 16 bytes hold a dotted IPv4 address and its terminator; if nothing is written, the zeroed
    // buffer gives an empty string.
    char ip[16] = {};
    session_->getIpFromVerfCode(code_edits_[i]->text().toUtf8().constData(), ip);
    addresses.emplace_back(ip);
  }
  return addresses;
}

void GlimmerDialog::showDocumentFailure(const QString& fallback) {
  // The client's own error, when it has one, replaces the generic text.
  const QString reason = dts_client_->lastError();
  showMessage(reason.isEmpty() ? fallback : reason);
}

int GlimmerDialog::waitForTheBox() {
  // The answer arrives as a state written on the session's thread; the interface keeps handling
  // events meanwhile (a second press of a start button ends at the "staring" check).
  QElapsedTimer waited;
  waited.start();
  // An answer after 1.2 s ends the loop then; with no answer, the loop ends after 4 s.
  while (state_ == Pc_State_Init && waited.elapsed() < kAnswerWaitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  // Giving up and an answer arriving exclude each other: an answer that comes now finds the
  // state no longer waiting and is left to the cancel.
  int answer = Pc_State_Init;
  // No answer returns Init and leaves the state Idle; otherwise the answer is returned, with the
  // state as the answer set it.
  if (state_.compare_exchange_strong(answer, Pc_State_Idle)) return Pc_State_Init;
  return answer;
}

void GlimmerDialog::actOnTheAnswer(int answer, int mode) {
  switch (answer) {
    // No answer in time: the session's request is cancelled with a not-found message.
    case Pc_State_Init:
      startProjectionFailed(
          QT_TRANSLATE_NOOP("GlimmerDialog", "STRING_PROJECTION_FAILED_NO_TV_FOUND"));
      state_ = Pc_State_Idle;
      break;
    // Accept leaves the state at accepted, which closeEvent checks.
    case Pc_State_Server_Accept_Projection:
      if (mode == 1) {
        no_stream_dialog_->showMaximized();
        no_stream_dialog_->grabApplicationKeys();
      }
      rememberAcceptedCodes();
      startProjectionSuccess();
      break;
    case Pc_State_Server_Reject_Projection:
      startProjectionFailed(
          QT_TRANSLATE_NOOP("GlimmerDialog", "STRING_PROJECTION_FAILED_TV_REJECTION"));
      state_ = Pc_State_Idle;
      break;
    // The box stopped during the wait, so the normal stop path runs through the signal.
    case Pc_State_Server_Stop_Projection:
      emit singalsOnStopProjection();
      state_ = Pc_State_Idle;
      break;
    case Pc_State_Server_Busy:
      startProjectionFailed(QT_TRANSLATE_NOOP("GlimmerDialog", "STRING_PROJECTION_FAILED_TV_BUSY"));
      state_ = Pc_State_Idle;
      break;
    // Any other state returns to Idle without a message.
    default:
      state_ = Pc_State_Idle;
      break;
  }
}

void GlimmerDialog::rememberAcceptedCodes() {
  // Both rows, hidden or not: a hidden row keeps the code it had.
  for (QLineEdit* edit : code_edits_) {
    // Every row's text is added, a hidden row's too, and the completer gets a fresh model each
    // time.
    history_.add(edit->text());
    completer_->setModel(new QStringListModel(history_.entries(), completer_));
    edit->setCompleter(completer_);
  }
}

int GlimmerDialog::startProjectionFailed(const char* key) {
  PC_UI_LOG_DEBUG("startProjectionFailed");
  showMessage(tr(key));
  // Ends any document projection and cancels the session's request, returning the cancel's result.
  dts_client_->endProjection();
  return session_->cancelProjection();
}

void GlimmerDialog::startProjectionSuccess() {
  PC_UI_LOG_DEBUG("startProjectionSuccess");
  start_button_->setText(tr("STRING_STOP_PROJECTION"));
  setStartButtonStopStyle();
  message_label_->clear();
  for (QGroupBox* row : code_rows_) row->hide();
  document_label_->hide();
  mode_row_->hide();
  document_pair_->hide();
  message_label_->hide();
  row_buttons_->hide();
  start_button_->show();
  projecting_shown_ = true;
  // A started projection minimizes the main window.
  showMinimized();
}

void GlimmerDialog::stopProjectionByUIThread() {
  // stopping_ makes a stop requested while this one runs do nothing.
  if (stopping_) return;
  stopping_ = true;
  PC_UI_LOG_DEBUG("stop projection by ui thread");
  session_->stopProjection();
  dts_client_->endProjection();
  start_button_->setText(tr("STRING_NORMAL_PROJECTION"));
  showRows();
  document_label_->show();
  mode_row_->show();
  document_pair_->show();
  message_label_->show();
  row_buttons_->show();
  // Reapplies the chosen mode, so the document widgets shown just above are hidden again in
  // desktop mode.
  onProjecionModeChangeClicked(mode_);
  setStartButtonIdleStyle();
  state_ = Pc_State_Idle;
  projecting_shown_ = false;
  no_stream_dialog_->releaseApplicationKeys();
  no_stream_dialog_->close();
  // Only desktop mode asks for a capture failure reason, once the message label is back in view.
  if (mode_ == 0) showCaptureFailure();
  stopping_ = false;
}

void GlimmerDialog::closeNoStreamProjectionDialog() {
  PC_UI_LOG_DEBUG("closeNoStreamProjectionDialog");
  emit singalsOnStopProjection();
}

// ---- title bar, moving, closing ----

bool GlimmerDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    // Presses on the title bar's minimize and close labels are consumed here; every other event
    // goes to the base filter.
    if (watched == lbMinimize_) {
      showMinimized();
      return true;
    }
    if (watched == lbCloseDialog_) {
      PC_UI_LOG_DEBUG("lbCloseDialog_ is push");
      close();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void GlimmerDialog::mousePressEvent(QMouseEvent* event) {
  // Any press on the window itself starts a drag; a mouse move from (100,100) to (130,90) then
  // shifts the window by (30,-10).
  dragging_ = true;
  last_mouse_position_ = event->globalPosition().toPoint();
}

void GlimmerDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || isMaximized()) return;
  const QPoint now = event->globalPosition().toPoint();
  move(pos() + now - last_mouse_position_);
  last_mouse_position_ = now;
}

void GlimmerDialog::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
}

void GlimmerDialog::closeEvent(QCloseEvent* event) {
  // Closing while projecting or while accepted stops the projection first; the close is accepted
  // either way.
  if (projecting_shown_ || state_ == Pc_State_Server_Accept_Projection) {
    emit singalsOnStopProjection();
  }
  event->accept();
}

void GlimmerDialog::reject() {
  // Escape and other rejects go through close, so closeEvent can stop a projection.
  close();
}

// The meta-object code stays in this object file (see ui/CMakeLists.txt: programs that use only
// the document client must not be made to link the windows and the session facade).
#include "moc_glimmer_qt_win.cpp"
