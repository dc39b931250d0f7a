// WebView: the document window's view of the document. Each document gets a new LcWebPage, which
// the view owns (the previous page is deleted with its renderer). While a load runs and has not
// passed 80 %, "Loading..." with the percentage is painted over the view's centre. A load that
// ends, well or not, counts as loaded; one the engine cut because the network changed is made
// again first.
//
// Thread: the interface thread.
#pragma once

#include <QString>
#include <QWebEngineView>

class LcWebPage;
class QWebEngineLoadingInfo;
class QWidget;

class WebView : public QWebEngineView {
  Q_OBJECT

 public:
  // `ca_file`: the extra authority the pages' certificate checks accept (may be empty).
  explicit WebView(const QString& ca_file, QWidget* parent = nullptr);

  // Puts a new LcWebPage in place of the current one and deletes the old page.
  LcWebPage* replacePage();

  bool isLoaded() const { return loaded_; }
  void setLoaded(bool loaded);
  int progress() const { return load_progress_; }
  // The overlay text shown while loading, e.g. "Loading...42%"; empty when none shows.
  QString loadingText() const;

  // The size the view asks for and never grows beyond; it shrinks below it when its window gets
  // less room (a maximised window on Wayland must take exactly the size the desktop gives it).
  void setPreferredSize(const QSize& size);
  QSize sizeHint() const override;

 public slots:
  void onLoadFinished();
  void onLoadProgress(int load_progress);

 private slots:
  void onLoadingChanged(const QWebEngineLoadingInfo& info);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString ca_file_;
  QSize preferred_size_;
  bool loaded_ = false;
  int load_progress_ = 0;
  int reloads_after_network_change_ = 0;  // of the current page
  QWidget* overlay_ = nullptr;            // child, kept above the engine's own widget
};
