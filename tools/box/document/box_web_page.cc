/*
 * Sends every navigation and sub-resource request of the page through one rule, Allowed. That rule
 * accepts local schemes and the origin of the current view address, and each refusal is reported
 * through the refused handler. The Guard interceptor covers requests; acceptNavigationRequest
 * covers navigations.
 */
#include "tools/box/document/box_web_page.h"

#include <QWebEngineUrlRequestInfo>

#include "tools/box/document/view_address.h"

namespace {

// Schemes that name content of the page itself, not anything fetched from elsewhere.
bool IsLocalContent(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
         scheme == QLatin1String("blob");
}

}  // namespace

// Every request the page makes (documents, scripts, pictures, XHR) passes here.
class BoxWebPage::Guard : public QWebEngineUrlRequestInterceptor {
 public:
  explicit Guard(BoxWebPage* page) : page_(page) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (page_->Allowed(info.requestUrl())) return;
    info.block(true);
    page_->refused_(info.requestUrl(), "request");
  }

 private:
  BoxWebPage* page_;
};

BoxWebPage::BoxWebPage(QWebEngineProfile* profile, RefusedHandler refused)
    : QWebEnginePage(profile), refused_(std::move(refused)), guard_(std::make_unique<Guard>(this)) {
  // The page keeps only a pointer to the guard, so the destructor clears it before guard_ is
  // destroyed with the other members.
  setUrlRequestInterceptor(guard_.get());
}

BoxWebPage::~BoxWebPage() {
  setUrlRequestInterceptor(nullptr);
}

void BoxWebPage::LoadView(const QUrl& view) {
  // view_ is set before load so that the view's own first request already passes Allowed.
  view_ = view;
  load(view);
}

void BoxWebPage::LoadBlank() {
  view_ = QUrl();
  load(QUrl(QStringLiteral("about:blank")));
}

bool BoxWebPage::Allowed(const QUrl& url) const {
  if (IsLocalContent(url)) return true;
  // With no view open, only about:, data: and blob: addresses pass.
  return !view_.isEmpty() && SameOrigin(url, view_);
}

bool BoxWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  if (Allowed(url)) return true;
  refused_(url, "navigation");
  return false;
}

void BoxWebPage::javaScriptAlert(const QUrl&, const QString&) {}

bool BoxWebPage::javaScriptConfirm(const QUrl&, const QString&) {
  return true;
}

bool BoxWebPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) {
  return false;
}
