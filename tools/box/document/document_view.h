// DocumentView: the box's document screen, a browser view (Qt WebEngine) that shows the view
// page the PC sent and pages it as a TV box does: "next" is the Down key and "previous" the Up
// key, posted to the view's focus proxy (looked up at each post: it appears with the first load
// and changes when the page's renderer does), "reload" reloads the page, and the remote's
// notes button calls the page's dts_showOrHideNotes(). The page it shows is read from the
// page's dts_currentPage and dts_pageCount after the load, while a command settles, and twice
// a second, and written as a "document_page" line whenever it changes.
//
// The engine drops the keys that come in the first half second or so after a page has loaded,
// so commands wait (in order, a bounded number) until the page takes keys: the box posts Shift
// (a key no page acts on) every 100 ms until a listener of its own, in a script world the page
// does not see, has received one, or until 5 s have passed.
//
// The browser engine starts with the first document, so a box that only receives streams
// never starts it. Only http and https addresses are loaded (view_address.h).
//
// Ownership: the program owns it, on the stack of its Qt event loop, and detaches it from the
// box before it goes. The view is a child of `host` (the box's window) that covers it while a
// document is open, or, with no host, a window of its own of a fixed size (the headless box
// runs Qt offscreen).
// Threads: the DocumentScreen methods from any thread (carried over to the Qt thread through
// its event queue); everything else on the Qt interface thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "tools/box/app/document_screen.h"

class BoxEventLog;
class BoxWebPage;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

class DocumentView : public QObject, public DocumentScreen {
 public:
  // `log` must outlive the view; `host` may be null.
  DocumentView(BoxEventLog* log, QWidget* host);
  ~DocumentView() override;
  DocumentView(const DocumentView&) = delete;
  DocumentView& operator=(const DocumentView&) = delete;

  // DocumentScreen, any thread.
  void Open(const std::string& url) override;
  void Command(int command_id, int command) override;
  void ToggleNotes() override;
  void Close() override;
  DocumentStatus status() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Qt thread.
  void OpenNow(const std::string& url);
  // A command, or the notes switch (kNotes), waits until the page takes input.
  void Enqueue(int command_id, int command);
  void Carry(int command_id, int command);
  void ToggleNotesNow();
  // Asks the page whether it takes keys yet; once it does, carries out the waiting commands.
  void ProbeReady();
  void BecomeReady();
  void DropWaiting(const char* why);
  struct Waiting;
  // Writes that a command (or the notes switch) was not carried out, and why.
  void Refuse(const Waiting& command, const char* why);
  void CloseNow();
  void CreateView();
  void OnLoading(const QWebEngineLoadingInfo& info);
  // A load of the page ended (succeeded or failed); `url` tells which page it was.
  void OnLoadDone(const QUrl& url, bool ok, const QString& error);
  void ReloadAfterNetworkChange(const QUrl& url);
  void OnRefused(const QUrl& url, const char* kind);
  void OnRendererEnded(int status, int exit_code);
  // Reads the page number soon and often for a while: a key's effect comes a little later.
  void Settle();
  void Poll();
  void ReadPage();
  void TakePage(int generation, const QVariant& value);
  // Posts a key press and release to the view's focus proxy; false when it has none.
  bool PostKey(int key);
  void SetStatus(bool open, int page, int count);

  BoxEventLog* log_;
  QWidget* host_;
  // Alive while this object is; script answers that come later find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Destroyed in reverse: the view first, the page, then its profile.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<BoxWebPage> page_;
  std::unique_ptr<QWebEngineView> view_;

  QUrl view_url_;  // the open view address; empty while none is open
  struct Waiting {
    int command_id;
    int command;  // or kNotes
  };

  bool open_ = false;
  bool loaded_ = false;
  bool ready_ = false;  // loaded and taking keys
  bool probing_ = false;
  QElapsedTimer loaded_at_;
  QElapsedTimer probe_key_;  // since the last probe key
  std::deque<Waiting> waiting_;
  int generation_ = 0;  // counts opens and closes; older script answers are dropped
  int refused_ = 0;     // refusals of the current document
  bool reloaded_after_crash_ = false;
  int reloads_after_network_change_ = 0;  // of the open document
  int reported_page_ = -1;
  int reported_count_ = -1;
  bool reading_ = false;
  QElapsedTimer read_started_;
  QElapsedTimer settle_;
  QTimer poll_;

  mutable std::mutex status_lock_;
  DocumentStatus status_;
};
