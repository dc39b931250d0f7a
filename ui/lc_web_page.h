// LcWebPage: the document view's page. Confirmation prompts of the document are answered yes
// without a dialog; certificate errors are refused unless the server's chain verifies against
// the configured CA file. The page reaches nothing but the origin (scheme, host and port) of the
// view address the window loads: every navigation elsewhere, of any frame and of any kind (a
// script's, a redirect, a link), and every request elsewhere (pictures, scripts, frames, XHR) is
// refused. This browser engine gets no security updates here, and the user cannot click in the
// page, so nothing else is ever meant to load.
//
// Thread: the interface thread (the engine calls the request guard there too). Owner: its WebView.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <memory>

class QWebEngineCertificateError;

class LcWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  // `ca_file` empty: every certificate error is refused.
  LcWebPage(const QString& ca_file, QObject* parent);
  ~LcWebPage() override;

  // The view address the window is about to load; from now on the page may reach its origin.
  // Before it is set only the empty page may load.
  void setViewAddress(const QUrl& view) { view_ = view; }

 protected:
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  class RequestGuard;

  // Whether the page may navigate to or request `url`.
  bool reachable(const QUrl& url) const;
  void handleCertificateError(const QWebEngineCertificateError& error);

  QString ca_file_;
  QUrl view_;
  std::unique_ptr<RequestGuard> guard_;
};
