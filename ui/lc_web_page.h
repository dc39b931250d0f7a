// LcWebPage: the document view's page. Confirmation prompts of the document are answered yes
// without a dialog; certificate errors are refused unless the server's chain verifies against
// the configured CA file; the main frame leaves the document's host only when the user follows a
// link.
//
// Thread: the interface thread. Owner: its WebView.
#pragma once

#include <QString>
#include <QWebEnginePage>

class QWebEngineCertificateError;

class LcWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  // `ca_file` empty: every certificate error is refused.
  LcWebPage(const QString& ca_file, QObject* parent);

  // The host whose pages the view may load on its own (the document service's).
  void setAllowedHost(const QString& host) { allowed_host_ = host; }

 protected:
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  void handleCertificateError(const QWebEngineCertificateError& error);

  QString ca_file_;
  QString allowed_host_;
};
