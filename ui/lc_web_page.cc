#include "ui/lc_web_page.h"

#include <QWebEngineCertificateError>

#include "log4z/ui_log_line.h"
#include "ui/certificate_check.h"

LcWebPage::LcWebPage(const QString& ca_file, QObject* parent)
    : QWebEnginePage(parent), ca_file_(ca_file) {
  connect(this, &QWebEnginePage::certificateError, this, &LcWebPage::handleCertificateError);
}

bool LcWebPage::javaScriptConfirm(const QUrl&, const QString&) {
  PC_UI_LOG_DEBUG("javaScriptConfirm");
  return true;
}

bool LcWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (!isMainFrame || type == NavigationTypeLinkClicked) return true;
  const QString scheme = url.scheme();
  if (url.isEmpty() || scheme == "about" || scheme == "data") return true;
  if ((scheme == "https" || scheme == "http") && !allowed_host_.isEmpty() &&
      url.host().compare(allowed_host_, Qt::CaseInsensitive) == 0) {
    return true;
  }
  PC_UI_LOG_WARN("navigation refused, host " << url.host().toStdString());
  return false;
}

void LcWebPage::handleCertificateError(const QWebEngineCertificateError& error) {
  QWebEngineCertificateError decision = error;
  if (ChainVerifiesAgainstCaFile(error.certificateChain(), error.url().host(), ca_file_)) {
    decision.acceptCertificate();
    return;
  }
  PC_UI_LOG_WARN("certificate refused, host " << error.url().host().toStdString() << ": "
                                              << error.description().toStdString());
  decision.rejectCertificate();
}
