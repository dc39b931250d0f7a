// BoxWebPage: the page of the box's document view. It keeps the view on the origin of the view
// address the PC sent: navigations and requests to any other origin are refused (the box's
// browser engine gets no security updates, so it loads nothing else). Script dialogs never
// show: a confirmation is answered yes, as the PC's own document view does, a prompt no.
//
// Threads: the Qt interface thread (the engine calls the request interceptor there too).
#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>
#include <memory>

class BoxWebPage : public QWebEnginePage {
 public:
  // `refused` is told of each refused navigation or request: its address and "navigation" or
  // "request".
  using RefusedHandler = std::function<void(const QUrl& url, const char* kind)>;

  BoxWebPage(QWebEngineProfile* profile, RefusedHandler refused);
  ~BoxWebPage() override;

  // Loads `view` (already checked) and lets the page reach its origin from now on.
  void LoadView(const QUrl& view);
  // Leaves the view for the empty page; no origin is reachable any more.
  void LoadBlank();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  void javaScriptAlert(const QUrl& origin, const QString& text) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& text) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString& value,
                        QString* result) override;

 private:
  class Guard;

  bool Allowed(const QUrl& url) const;

  QUrl view_;  // empty while no view is open
  RefusedHandler refused_;
  std::unique_ptr<Guard> guard_;
};
