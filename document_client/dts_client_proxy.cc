/*
 * Client of the storage and preview services, or of this PC's own LocalDocumentService when no
 * service address is set. getFileId hashes the file and reuses a cached id for content seen
 * before; otherwise it fetches a signed token and uploads the file as multipart form data.
 * getViewAddresses then asks the preview service for one view token per screen and builds view
 * addresses from them. Each request is built by ServiceRequest, waited on by RunBlockingExchange
 * and owned by a ReplyPtr. last_error_ is cleared by the two public entry points and set only on
 * the local path.
 */
#include "document_client/dts_client_proxy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QUrl>
#include <memory>

#include "log4z/ui_log_line.h"
#include "document_client/dts_blocking_exchange.h"
#include "document_client/dts_token_text.h"
#include "document_client/local_address.h"
#include "slides/local_document_service.h"
#include "slides/slide_cache.h"

namespace {

// Paths appended to the configured base addresses; those ending in "?" are followed directly by
// their query parameters.
constexpr char kTokenPath[] = "/rest/1.0/token?";
constexpr char kUploadPath[] = "/rest/1.0/file";
constexpr char kPreviewPath[] = "/getPreviewUrl?";
constexpr char kViewPath[] = "/viewDoc?";
constexpr char kViewTail[] = "&pptStatusBar=hide&logo=lumacast_logo.png";
// Buffer size of Md5OfDevice, so a file of any size is hashed with a fixed amount of stack memory.
constexpr int kReadSize = 4096;

// For each exchange, the message logged on time-out and the prefix printed before its reply body.
constexpr DtsExchangeTexts kTokenTexts{"get token reply time out", "get token reply="};
constexpr DtsExchangeTexts kUploadTexts{"get file id reply time out", "get  file id reply="};
constexpr DtsExchangeTexts kPreviewTexts{"get url time out", "get url reply="};

// Aborts a reply that is still running, then deletes it with its children (the upload's body). A
// reply that already reported its error is only deleted (a second error is refused).
struct ReplyDeleter {
  // Runs on every return path of the request methods, including the early returns after
  // RunBlockingExchange gave nothing.
  void operator()(QNetworkReply* reply) const {
    if (reply->isRunning() && reply->error() == QNetworkReply::NoError) reply->abort();
    delete reply;
  }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

QString Md5Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString NowMs() {
  return QString::number(QDateTime::currentMSecsSinceEpoch());
}

// A value placed into an address: nothing in it can add, end or cut a parameter.
QString Escaped(const QString& value) {
  // With Qt's default exclusions only letters, digits and "-._~" stay as they are, so "&", "=",
  // "#" and spaces become %XX sequences.
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The name a file is stored and shown under: its base name (up to the first dot), a dot and its
// complete suffix, so "report.final.pptx" stays whole.
QString ServiceFileName(const QString& path) {
  const QFileInfo info(path);
  // For example, "/docs/report.final.pptx" gives base name "report" and complete suffix
  // "final.pptx", so "report.final.pptx"; a name with no dot, such as "notes", becomes "notes.".
  return info.baseName() + QLatin1Char('.') + info.completeSuffix();
}

// The name as a quoted multipart parameter: '"', CR and LF would end it or the header early.
QByteArray QuotedPartName(const QString& name) {
  QByteArray bytes = name.toUtf8();
  // For example, a"b becomes a%22b.
  bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
  return bytes;
}

QNetworkRequest ServiceRequest(const QString& address, const QSslConfiguration& ssl) {
  QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
  request.setSslConfiguration(ssl);
  // The services answer directly; a redirect is an answer outside 2xx, not a hop elsewhere.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  return request;
}

// The string at data/<member> of a storage service reply, or empty.
QString DataString(const QJsonObject& reply, const char* member) {
  // For example, {"data":{"token":"abc"}} gives "abc"; a missing or non-object data, or a
  // non-string member, gives empty, which callers treat as failure.
  const QJsonValue data = reply.value(QLatin1String("data"));
  if (!data.isObject()) return QString();
  const QJsonValue value = data.toObject().value(QLatin1String(member));
  return value.isString() ? value.toString() : QString();
}

}  // namespace

// ssl_ starts from the process default. With a CA file, the trusted list becomes the system
// certificates plus the file's certificates. A file holding none only logs a warning, and the
// trusted list is still set to the system certificates.
DtsClientProxy::DtsClientProxy(const DocumentServiceSettings& settings, int request_time_limit_ms)
    : settings_(settings),
      request_time_limit_ms_(request_time_limit_ms),
      ssl_(QSslConfiguration::defaultConfiguration()),
      manager_(new QNetworkAccessManager(this)) {
  if (!settings_.ca_file.isEmpty()) {
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(settings_.ca_file);
    if (extra.isEmpty()) {
      PC_UI_LOG_WARN("no certificate in the CA file " << settings_.ca_file.toStdString());
    }
    ssl_.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
  }
}

DtsClientProxy::~DtsClientProxy() = default;

// Any one address set selects the remote path; the addresses left empty then fail at their own
// step with "address not set".
bool DtsClientProxy::usesLocalService() const {
  return settings_.storage_api.isEmpty() && settings_.storage_upload.isEmpty() &&
         settings_.preview_url.isEmpty();
}

quint16 DtsClientProxy::localPort() const {
  return local_ ? local_->port() : 0;
}

std::string DtsClientProxy::getFileId(const std::string& file_path) {
  // Cleared first so that lastError after this call describes this call alone.
  last_error_.clear();
  if (usesLocalService()) return localFileId(file_path);
  qDebug() << "start get md5";
  const QByteArray digest = fileMd5(file_path);
  const QString hex = QString::fromLatin1(digest.toHex());
  qDebug().noquote() << "finish get md5" << hex;
  // A file that could not be hashed has no fingerprint to share with another.
  if (!digest.isEmpty()) {
    const auto known = file_ids_.find(hex);
    if (known != file_ids_.end()) return known->second;
  }
  const std::string token = getTokenFromVellum();
  const std::string file_id = uploadFile(token, file_path);
  // Only a non-empty id of a hashed file is cached. A failed upload is therefore tried again next
  // time, and a file that cannot be hashed is uploaded on every call.
  if (!file_id.empty() && !digest.isEmpty()) file_ids_[hex] = file_id;
  return file_id;
}

std::string DtsClientProxy::getTokenFromVellum() {
  if (settings_.storage_api.isEmpty()) {
    PC_UI_LOG_WARN("storage service address not set");
    return std::string();
  }
  // The signature is the MD5 hex of key, timestamp and secret over the plain values, e.g. key "k",
  // timestamp "123", secret "s" hashes "k123s". The timestamp is decimal milliseconds and needs no
  // escaping.
  const QString timestamp = NowMs();
  const QString signature =
      Md5Hex(settings_.storage_key + timestamp + settings_.storage_secret);
  const QString head = settings_.storage_api + QLatin1String(kTokenPath) +
                       QStringLiteral("timestamp=") + timestamp + QStringLiteral("&appKey=") +
                       Escaped(settings_.storage_key) + QStringLiteral("&signature=");
  // Only the signature's first characters reach the log through ShortToken, while the full
  // signature goes into the request below.
  PC_UI_LOG_DEBUG("getTokenFromVellum get_url =" << (head + ShortToken(signature)).toStdString());

  ReplyPtr reply(manager_->get(ServiceRequest(head + signature, ssl_)));
  const std::optional<QJsonObject> answer =
      RunBlockingExchange(reply.get(), request_time_limit_ms_, kTokenTexts);
  if (!answer) return std::string();
  const QString token = DataString(*answer, "token");
  qDebug().noquote() << "token=" + ShortToken(token);
  return token.toStdString();
}

std::string DtsClientProxy::uploadFile(const std::string& token, const std::string& file_path) {
  // Token, file and address are checked in this order, and each failure logs and returns empty
  // before any request is made.
  if (token.empty()) {
    PC_UI_LOG_WARN("token is null");
    return std::string();
  }
  const QString path = QString::fromStdString(file_path);
  if (!QFileInfo(path).isFile()) {
    PC_UI_LOG_WARN("File Does not exist");
    return std::string();
  }
  if (settings_.storage_upload.isEmpty()) {
    PC_UI_LOG_WARN("storage service address not set");
    return std::string();
  }
  // The body is owned here until it is posted; the QFile is its child, so any early return below
  // deletes both and closes the file.
  auto body = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
  auto* file = new QFile(path, body.get());
  if (!file->open(QIODevice::ReadOnly)) {
    qDebug() << "file open error.";
    return std::string();
  }
  // Measured on the file being sent: the path may have been replaced since it was chosen.
  if (file->size() >= kMaxDocumentSize) {
    PC_UI_LOG_WARN("Not support more than 15M documents");
    return std::string();
  }
  QHttpPart token_part;
  token_part.setRawHeader("Content-Disposition", "form-data; name=\"token\"");
  token_part.setBody(QString::fromStdString(token).toLatin1());
  QHttpPart file_part;
  file_part.setRawHeader("Content-Type", QMimeDatabase().mimeTypeForFile(path).name().toLatin1());
  file_part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" +
                                                    QuotedPartName(ServiceFileName(path)) + '"');
  file_part.setBodyDevice(file);
  body->append(token_part);
  body->append(file_part);

  const QNetworkRequest request =
      ServiceRequest(settings_.storage_upload + QLatin1String(kUploadPath), ssl_);
  ReplyPtr reply(manager_->post(request, body.get()));
  body.release()->setParent(reply.get());  // deleted with the reply, after it stopped reading
  // The connection lives as long as the reply, so progress is reported for this upload only.
  connect(reply.get(), &QNetworkReply::uploadProgress, this, &DtsClientProxy::uploadProgress);
  const std::optional<QJsonObject> answer =
      RunBlockingExchange(reply.get(), request_time_limit_ms_, kUploadTexts);
  if (!answer) return std::string();
  const QString file_id = DataString(*answer, "id");
  qDebug().noquote() << "file_id=" + file_id;
  return file_id.toStdString();
}

void DtsClientProxy::uploadProgress(qint64 bytesSent, qint64 bytesTotal) {
  // Zero values are skipped so that no division by zero happens and nothing is reported before
  // data moves. For example, 512 of 2048 bytes gives 25, and 1023 of 1024 truncates to 99.
  if (bytesSent == 0 || bytesTotal == 0) return;
  const int percentage =
      static_cast<int>(static_cast<double>(bytesSent) / static_cast<double>(bytesTotal) * 100);
  PC_UI_LOG_DEBUG("upload file progress = " << percentage);
  emit onUploadProgress(percentage);
}

std::vector<std::string> DtsClientProxy::getUrlByFilePath(const std::string& file_id,
                                                          const std::string& file_path,
                                                          int count) {
  if (file_id.empty()) {
    PC_UI_LOG_WARN("file_id is null");
    return {};
  }
  if (settings_.preview_url.isEmpty()) {
    PC_UI_LOG_WARN("preview service address not set");
    return {};
  }
  const QString id = QString::fromStdString(file_id);
  const QString timestamp = NowMs();
  // Signed over the plain values; the address carries them percent-encoded.
  const QString signature =
      Md5Hex(settings_.preview_app + settings_.preview_secret + id + timestamp);
  const QString head =
      settings_.preview_url + QLatin1String(kPreviewPath) + QStringLiteral("ftime=") + timestamp +
      QStringLiteral("&appName=") + Escaped(settings_.preview_app) + QStringLiteral("&fileName=") +
      Escaped(ServiceFileName(QString::fromStdString(file_path))) + QStringLiteral("&source=") +
      Escaped(id) + QStringLiteral("&token=");
  // tokenCount follows the signature, so the logged address differs from the sent one only in the
  // shortened signature.
  const QString tail = QStringLiteral("&tokenCount=") + QString::number(count);
  PC_UI_LOG_DEBUG("getUrlByFilePath get_url =" << (head + ShortToken(signature) + tail).toStdString());

  ReplyPtr reply(manager_->get(ServiceRequest(head + signature + tail, ssl_)));
  const std::optional<QJsonObject> answer =
      RunBlockingExchange(reply.get(), request_time_limit_ms_, kPreviewTexts);
  if (!answer) return {};
  // The expected shape is {"value":{"viewTokens":[...]}}; any other shape gives an empty list.
  const QJsonValue value = answer->value(QLatin1String("value"));
  if (!value.isObject()) return {};
  const QJsonValue tokens = value.toObject().value(QLatin1String("viewTokens"));
  if (!tokens.isArray()) return {};

  std::vector<std::string> addresses;
  const QString view = settings_.preview_url + QLatin1String(kViewPath) + QStringLiteral("viewToken=");
  const QJsonArray array = tokens.toArray();
  for (int index = 0; index < array.size(); ++index) {
    // A non-string entry is skipped, so the list can be shorter than the array while indices in
    // the log still follow the array.
    if (!array[index].isString()) continue;
    const QString token = array[index].toString();
    const QString address = view + Escaped(token) + QLatin1String(kViewTail);
    qDebug().noquote() << "index=" + QString::number(index) + ", url=" + view +
                              ShortToken(token) + QLatin1String(kViewTail);
    addresses.push_back(address.toStdString());
  }
  return addresses;
}

std::vector<std::string> DtsClientProxy::getViewAddresses(const std::string& file_id,
                                                          const std::string& file_path,
                                                          const std::vector<std::string>& box_ips) {
  last_error_.clear();
  if (usesLocalService()) return localViewAddresses(file_id, file_path, box_ips);
  // The count is one more than the boxes because this PC's own view comes first.
  return getUrlByFilePath(file_id, file_path, static_cast<int>(box_ips.size()) + 1);
}

void DtsClientProxy::endProjection() {
  if (local_) local_->CloseViews();
}

std::string DtsClientProxy::localFileId(const std::string& file_path) {
  // Created on the first local call and kept afterwards; its time limit is four times the request
  // limit.
  if (!local_) {
    local_ = std::make_unique<LocalDocumentService>(
        LocalDocumentService::Options{SlideCache::DefaultRoot(), 0, request_time_limit_ms_ * 4});
  }
  PC_UI_LOG_DEBUG("making the slides of the document here");
  const LocalDocumentService::Slides slides =
      local_->Prepare(QString::fromStdString(file_path),
                      [this](int made, int total) { emit onSlideProgress(made, total); });
  // An empty fingerprint means the slides were not made; the service's error is kept for
  // lastError.
  if (slides.fingerprint.isEmpty()) {
    PC_UI_LOG_WARN("no slides: " << slides.error.toStdString());
    last_error_ = slides.error;
    return std::string();
  }
  PC_UI_LOG_DEBUG("slides ready, " << slides.pages << " pages");
  return slides.fingerprint.toStdString();
}

std::vector<std::string> DtsClientProxy::localViewAddresses(
    const std::string& file_id, const std::string& file_path,
    const std::vector<std::string>& box_ips) {
  // A local_ that is still null means no local getFileId ran, and lastError stays empty in that
  // case.
  if (!local_ || local_->port() == 0) {
    last_error_ = local_ ? local_->error() : QString();
    PC_UI_LOG_WARN("the local document service does not serve");
    return {};
  }
  // This PC's own view fetches from 127.0.0.1; each box from its own address.
  std::vector<QHostAddress> peers{QHostAddress(QHostAddress::LocalHost)};
  std::vector<std::string> hosts{"127.0.0.1"};
  for (const std::string& box : box_ips) {
    const std::string host = LocalAddressToward(box);
    if (host.empty()) {
      PC_UI_LOG_WARN("no route to the box " << box);
      // One unreachable box fails the whole projection, so no partial list of addresses is
      // returned.
      return {};
    }
    peers.emplace_back(QString::fromStdString(box));
    hosts.push_back(host);
  }
  const std::vector<QString> tokens =
      local_->OpenViews(QString::fromStdString(file_id),
                        ServiceFileName(QString::fromStdString(file_path)),
                        static_cast<int>(hosts.size()), peers);
  // One token is needed per host; any other count gives an empty list.
  if (tokens.size() != hosts.size()) return {};
  std::vector<std::string> addresses;
  const QString port = QString::number(local_->port());
  for (size_t i = 0; i < hosts.size(); ++i) {
    const QString head = QStringLiteral("http://") + QString::fromStdString(hosts[i]) +
                         QLatin1Char(':') + port + QLatin1String(kViewPath) +
                         QStringLiteral("viewToken=");
    qDebug().noquote() << "index=" + QString::number(i) + ", url=" + head + ShortToken(tokens[i]);
    addresses.push_back((head + tokens[i] + QLatin1String(kViewTail)).toStdString());
  }
  return addresses;
}

QByteArray DtsClientProxy::fileMd5(const std::string& file_path) {
  QFile file(QString::fromStdString(file_path));
  if (!file.open(QIODevice::ReadOnly)) {
    qDebug() << "file open error.";
    return QByteArray();
  }
  // Hashes exactly the size seen at opening, so bytes appended later are not included.
  return Md5OfDevice(&file, file.size());
}

QByteArray DtsClientProxy::Md5OfDevice(QIODevice* device, qint64 size) {
  QCryptographicHash hash(QCryptographicHash::Md5);
  char buffer[kReadSize];
  // Each read takes at most what remains: for 10000 bytes the reads are 4096, 4096, then 1808.
  for (qint64 hashed = 0; hashed < size;) {
    const qint64 got = device->read(buffer, std::min<qint64>(kReadSize, size - hashed));
    // The file shrank or a read failed: what was hashed is not the file's fingerprint.
    if (got <= 0) {
      qDebug() << "file read error.";
      return QByteArray();
    }
    hash.addData(QByteArrayView(buffer, got));
    hashed += got;
  }
  return hash.result();
}
