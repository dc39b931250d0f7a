#include "ui/lc_web_page.h"

#include <QWebEngineCertificateError>
#include <QWebEngineUrlRequestInterceptor>

#include "log4z/ui_log_line.h"
#include "ui/certificate_check.h"

namespace {

// Scheme, host and port of a web address, the scheme's default port written out: the engine
// reports addresses without a default port that the settings may spell out.
QUrl OriginOf(const QUrl& url) {
  QUrl origin = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                             QUrl::RemoveFragment);
  origin.setPort(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
  return origin;
}

// Content the page holds itself (the empty page, inline data), nothing fetched from anywhere.
bool IsOwnContent(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.isEmpty() || scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
         scheme == QLatin1String("blob");
}

bool IsWebAddress(const QUrl& url) {
  return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

}  // namespace

// Sees every request of the page: documents, frames, scripts, pictures, XHR.
class LcWebPage::RequestGuard : public QWebEngineUrlRequestInterceptor {
 public:
  explicit RequestGuard(const LcWebPage* page) : page_(page) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (page_->reachable(info.requestUrl())) return;
    PC_UI_LOG_WARN("request refused, host " << info.requestUrl().host().toStdString());
    info.block(true);
  }

 private:
  const LcWebPage* page_;
};

LcWebPage::LcWebPage(const QString& ca_file, QObject* parent)
    : QWebEnginePage(parent), ca_file_(ca_file), guard_(std::make_unique<RequestGuard>(this)) {
  setUrlRequestInterceptor(guard_.get());
  connect(this, &QWebEnginePage::certificateError, this, &LcWebPage::handleCertificateError);
}

LcWebPage::~LcWebPage() {
  setUrlRequestInterceptor(nullptr);
}

bool LcWebPage::javaScriptConfirm(const QUrl&, const QString&) {
  PC_UI_LOG_DEBUG("javaScriptConfirm");
  return true;
}

bool LcWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  if (reachable(url)) return true;
  PC_UI_LOG_WARN("navigation refused, host " << url.host().toStdString());
  return false;
}

bool LcWebPage::reachable(const QUrl& url) const {
  if (IsOwnContent(url)) return true;
  return IsWebAddress(url) && IsWebAddress(view_) && OriginOf(url) == OriginOf(view_);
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

// The meta-object code stays in this object file (see ui/CMakeLists.txt: programs that use only
// the document client must not be made to link the windows and the session facade).
#include "moc_lc_web_page.cpp"
