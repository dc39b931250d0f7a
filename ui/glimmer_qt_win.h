// GlimmerDialog: the application's main window. The user types one or two link codes, chooses
// desktop or document projection, starts and stops it and reads the outcome in the red message
// label. The window owns the session facade (and is its callback interface), the document service
// client and the document window.
//
// Threads: the window lives on the interface thread; every slot and public method runs there. The
// five IP2PDsClientSessionCb operations run on the session's network thread: they only store the
// state (an atomic), log, emit singalsOnStopProjection() (queued to the interface thread) or ask
// the document window to page its view (which queues the key events to the interface thread).
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPoint>
#include <QString>
#include <atomic>
#include <string>

#include "document_client/app_settings.h"
#include "document_client/dts_client_proxy.h"
#include "session/ds/p2p_ds_client_session_proxy.h"
#include "ui/link_code_history.h"
#include "ui/pc_state.h"

class ClickQLabel;
class NoStreamProjectionDialog;
class QCompleter;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class GlimmerDialog : public QDialog, public IP2PDsClientSessionCb {
  Q_OBJECT

 public:
  // `document_request_limit_ms` limits each exchange with the document services (the product's
  // limit, shorter only in tests).
  explicit GlimmerDialog(QWidget* parent = nullptr,
                         int document_request_limit_ms = DtsClientProxy::kRequestTimeLimitMs);
  ~GlimmerDialog() override;

  // IP2PDsClientSessionCb, on the session's network thread.
  void onAcceptStartProjection() override;
  void onRejectProjection(int reject_reason) override;
  void onPeerBusy() override;
  void onStopProjectionRequest() override;
  void onNoStreamProjectionCommandResponse(int command) override;

  int state() const { return state_.load(); }
  NoStreamProjectionDialog* noStreamProjectionDialog() const { return no_stream_dialog_; }

 signals:
  // Emitted from either thread; runs stopProjectionByUIThread() on the interface thread.
  void singalsOnStopProjection();

 public slots:
  void onStartOrStopProjectionButtonClicked();
  void onStartOrStopProjectionInNoStreamButtonClicked();
  void stopProjectionByUIThread();
  void onProjecionModeChangeClicked(int value);
  void onAddProjectionClicked();
  void onDeleteProjectionClicked();
  void onOpenNoStreamDialog();
  void closeNoStreamProjectionDialog();
  void onUploadFileProgress(int uploadProgress);
  // The local document service makes the slides (see DtsClientProxy::onSlideProgress).
  void onSlideProgress(int made, int total);
  // Escape closes the window through its close handler, so a running projection is stopped.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  static constexpr int kRows = 2;

  // Layout (glimmer_qt_win_layout.cc).
  void buildWindow();
  QWidget* buildTitleBar();
  QWidget* buildRowButtons();
  QWidget* buildBrand();
  QWidget* buildModeAndCodes();
  QWidget* buildButtons();
  QWidget* buildStatus();
  void setStartButtonIdleStyle();
  void setStartButtonStopStyle();

  // Projection (glimmer_qt_win.cc).
  int startProjection(int mode);
  // Document preparation of a start: fills the addresses and the suffix into `settings` and
  // hands the PC's address to the document window. False (state 0, message shown) on failure.
  bool prepareDocument(P2PDsClientSettings* settings);
  // Screen check of a desktop start, before any box is asked: on a Wayland desktop the portal's
  // screen-sharing dialog, which waits for the user while the window keeps handling events.
  // False (state idle, the reason shown) when the screen cannot be captured.
  bool prepareScreen();
  // After a projection's end: the reason the screen capture stopped, shown when there is one
  // (the desktop stopped the screen sharing).
  void showCaptureFailure();
  // Waits up to 4 s for the box's answer; the answer's state, or Pc_State_Init when the wait
  // ended without one (the state is then already idle).
  int waitForTheBox();
  void actOnTheAnswer(int answer, int mode);
  // A box's answer to the start (network thread): stored only while the window still waits;
  // false when the wait had ended.
  bool answerTheWait(PcState answer);
  void startProjectionSuccess();
  int startProjectionFailed(const char* key);
  bool checkLinkCodeVaild(const QByteArray& code);
  void logStateChange(int old, PcState state);
  void showRows();
  void rememberAcceptedCodes();
  void showMessage(const QString& text);
  // The document client's own reason for the last failure when it gave one, else `fallback`.
  void showDocumentFailure(const QString& fallback);
  // The addresses of the boxes whose codes were typed, in order (empty where a code gives none).
  std::vector<std::string> boxAddresses();

  std::atomic<int> state_{Pc_State_Idle};
  int link_num_ = 1;
  int mode_ = 0;
  int video_mode_ = 0;
  QString document_path_;
  std::string file_id_;
  LinkCodeHistory history_;
  bool dragging_ = false;
  QPoint last_mouse_position_;
  bool stopping_ = false;  // a stop runs; a nested one (the document window's close) returns
  bool projecting_shown_ = false;  // the projecting layout (Disconnect) is on show

  P2PDsClientSessionProxy* session_ = nullptr;            // owned
  DtsClientProxy* dts_client_ = nullptr;                  // owned
  NoStreamProjectionDialog* no_stream_dialog_ = nullptr;  // owned, a top-level window

  QCompleter* completer_ = nullptr;  // child, shared by both rows
  QLabel* lbTitle_ = nullptr;
  QLabel* lbMinimize_ = nullptr;
  QLabel* lbCloseDialog_ = nullptr;
  QWidget* row_buttons_ = nullptr;
  ClickQLabel* lbAddProjection_ = nullptr;
  ClickQLabel* lbDeleteProjection_ = nullptr;
  QWidget* mode_row_ = nullptr;
  QSlider* mode_slider_ = nullptr;
  QGroupBox* code_rows_[kRows] = {};
  QLineEdit* code_edits_[kRows] = {};
  QPushButton* start_button_ = nullptr;
  QWidget* document_pair_ = nullptr;
  QPushButton* choose_button_ = nullptr;
  QPushButton* document_start_button_ = nullptr;
  QLabel* message_label_ = nullptr;
  QLabel* document_label_ = nullptr;
};
