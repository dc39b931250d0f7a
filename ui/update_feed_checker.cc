/*
 * Fetches the update feed over checked https and reports the newest version it lists through
 * checked(). A call to checkUpdateWithoutUi starts one request, and onFinished parses the body
 * with newestVersion and compares it with the program's version. At most one request runs at a
 * time: reply_ marks it, and onFinished and cleanup both clear it. cleanup abandons a request
 * without a signal.
 */
#include "ui/update_feed_checker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include "log4z/ui_log_line.h"
#include "mmpcommon/log_escape.h"

namespace {

// That is 1,048,576 bytes. A download that grows past it is aborted, and the read in onFinished
// never takes more.
constexpr qint64 kMaxFeedBytes = 1 << 20;
// Thirty seconds without data ends the transfer with an error.
constexpr int kFeedTimeoutMs = 30000;
const char kSparkleNamespace[] = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// The version an appcast item names: the enclosure's sparkle:version attribute, else a
// <sparkle:version> element of the item.
QString ItemVersion(QXmlStreamReader* xml) {
  // It reads up to the item's end element. An enclosure's attribute replaces a version element
  // seen earlier, and a later version element never replaces it.
  QString version;
  while (xml->readNextStartElement()) {
    const bool sparkle = xml->namespaceUri() == QLatin1String(kSparkleNamespace);
    if (xml->name() == QLatin1String("enclosure")) {
      const QString attribute =
          xml->attributes().value(QLatin1String(kSparkleNamespace), "version").toString();
      if (!attribute.isEmpty()) version = attribute;
      xml->skipCurrentElement();
    } else if (sparkle && xml->name() == QLatin1String("version")) {
      const QString text = xml->readElementText().trimmed();
      if (version.isEmpty()) version = text;
    } else {
      xml->skipCurrentElement();
    }
  }
  return version;
}

}  // namespace

UpdateFeedChecker::UpdateFeedChecker(const QString& current_version, const QString& ca_file,
                                     QObject* parent)
    : QObject(parent), current_version_(current_version), ca_file_(ca_file) {}

UpdateFeedChecker::~UpdateFeedChecker() {
  cleanup();
}

void UpdateFeedChecker::setAppcastUrl(const QByteArray& url) {
  feed_ = QUrl::fromEncoded(url, QUrl::StrictMode);
}

void UpdateFeedChecker::checkUpdateWithoutUi() {
  // No address, or a fetch already under way: returns without emitting checked().
  if (feed_.isEmpty() || reply_ != nullptr) return;
  // A refused address is still reported, as checked(empty, false).
  if (!feed_.isValid() || feed_.scheme() != "https") {
    PC_UI_LOG_WARN("update feed is not an https address");
    emit checked(QString(), false);
    return;
  }
  if (network_ == nullptr) network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(feed_);
  // Refuses a redirect from https to plain http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(kFeedTimeoutMs);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!ca_file_.isEmpty()) {
    // Naming authorities ends the system store's loading on demand: list both.
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                          QSslCertificate::fromPath(ca_file_, QSsl::Pem));
  }
  request.setSslConfiguration(tls);
  reply_ = network_->get(request);
  connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
    // The abort ends the reply with an error, so onFinished reports a failure.
    if (received > kMaxFeedBytes && reply_ != nullptr) reply_->abort();
  });
  connect(reply_, &QNetworkReply::finished, this, &UpdateFeedChecker::onFinished);
}

void UpdateFeedChecker::onFinished() {
  // reply_ is cleared before anything else, so a slot connected to checked() may start the next
  // fetch.
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  if (reply == nullptr) return;
  // deleteLater, because this runs inside the reply's own finished signal.
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    PC_UI_LOG_WARN("update check failed: " << EscapeForLog(reply->errorString().toStdString()));
    emit checked(QString(), false);
    return;
  }
  const QString newest = newestVersion(reply->read(kMaxFeedBytes));
  // For example, "1.4.0" against "1.3.2" is newer, and an empty result is never newer.
  const bool newer = !newest.isEmpty() && QVersionNumber::fromString(newest) >
                                              QVersionNumber::fromString(current_version_);
  // The version is the feed's text.
  const std::string shown = EscapeForLog(newest.toStdString());
  if (newer) {
    PC_UI_LOG_DEBUG("update available: " << shown);
  } else {
    PC_UI_LOG_DEBUG("no update, newest " << shown);
  }
  emit checked(newest, newer);
}

void UpdateFeedChecker::cleanup() {
  if (reply_ != nullptr) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // Disconnecting before the abort keeps the abort's finished signal from reaching onFinished
    // and emitting checked().
    reply->disconnect(this);
    reply->abort();
    delete reply;
  }
  delete network_;
  network_ = nullptr;
}

// Versions compare as numbers, so "1.10" beats "1.9".
QString UpdateFeedChecker::newestVersion(const QByteArray& appcast) {
  QXmlStreamReader xml(appcast);
  QString newest;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QLatin1String("item")) {
      const QString version = ItemVersion(&xml);
      if (version.isEmpty()) continue;
      if (newest.isEmpty() ||
          QVersionNumber::fromString(version) > QVersionNumber::fromString(newest)) {
        newest = version;
      }
    }
  }
  // Any XML error discards every version found, even ones parsed before the error.
  return xml.hasError() ? QString() : newest;
}

// The meta-object code stays in this object file (see ui/CMakeLists.txt: programs that use only
// the document client must not be made to link the windows and the session facade).
#include "moc_update_feed_checker.cpp"
