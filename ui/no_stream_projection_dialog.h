// NoStreamProjectionDialog: during a document projection the PC shows the document in this
// window. Its buttons and keys page the document on the boxes (through the session facade) and
// in the PC's own view; the PC's view follows a box's confirmation (prePage / nextPage). Closing
// the window ends the projection (closeDialog()).
//
// Threads: the interface thread, except prePage() and nextPage(), which the session's network
// thread calls: they only log and queue the key events to the interface thread, where the view's
// focus proxy is looked up at each post.
// Owners: the main window owns this window; the facade is the main window's.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QPoint>

#include "session/ds/p2p_ds_client_session_proxy.h"

class QKeyEvent;
class WebView;

class NoStreamProjectionDialog : public QDialog {
  Q_OBJECT

 public:
  // `ca_file`: the extra authority the document service's certificates may come from (or empty).
  explicit NoStreamProjectionDialog(const QString& ca_file, QWidget* parent = nullptr);
  ~NoStreamProjectionDialog() override;

  void setSessionProxy(P2PDsClientSessionProxy* session) { session_ = session; }
  // Sizes the view to 90 % x 77 % of the primary screen, gives it a new page and loads `address`.
  void setFileUrl(const QByteArray& address);

  // While held, every key the application receives from the window system comes to this window's
  // key handler, whichever of the application's windows has the focus. No display-wide grab.
  void grabApplicationKeys();
  void releaseApplicationKeys();

  WebView* webView() const { return web_view_; }

 signals:
  void closeDialog();

 public slots:
  // Page the boxes: at most one command per 600 ms.
  void onPrePage();
  void onNextPage();
  void onShowComments();
  // Page the PC's own view (Up / Down keys to the page). Any thread.
  void prePage();
  void nextPage();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class KeyGrab;

  void sendPageCommand(ProjectionCommand command, const char* too_fast_text);
  void postPageKey(int key);
  // The key rules; false when the key is not one of the window's (standard handling).
  bool handleKey(QKeyEvent* event);
  void watchViewWidget(QObject* object);

  P2PDsClientSessionProxy* session_ = nullptr;  // not owned
  WebView* web_view_ = nullptr;                 // child
  KeyGrab* key_grab_ = nullptr;                 // owned; installed on the application while held
  QByteArray file_url_;
  QElapsedTimer clock_;            // monotonic, started at construction
  qint64 last_command_time_ = 0;   // ms on clock_ of the last accepted page command
  quint64 last_key_time_ = 0;      // timestamp of the last key press taken into account
  bool dragging_ = false;
  QPoint last_mouse_position_;
};
