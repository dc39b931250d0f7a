/*
 * Serves the storage and preview exchanges over HTTP and HTTPS, routing each request by method and
 * path to one handler that checks it, updates the DocumentStore and answers. Token issues upload
 * tokens, Upload stores a file against one, and Preview hands out view tokens for a stored file.
 * The view page, state and slide handlers then use a view token to drive and read the
 * SlideConverter. The three exchanges named by ExchangeOf send their answers through Answer, which
 * applies the fault set for that exchange; never-answer faults are caught earlier, in
 * handleRequest. Counters and lists gathered along the way are reported by Stats.
 */
#include "tools/docservice/doc_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrlQuery>

#include "slides/guarded_tcp_server.h"
#include "tools/docservice/multipart_form.h"
#include "slides/view_page.h"

namespace {

// The accepted distance, in either direction, between a request's timestamp and this machine's
// clock: 300000 ms.
constexpr qint64 kClockSkewMs = 5 * 60 * 1000;

// Hashes the UTF-8 bytes of `text`; toHex yields lowercase hexadecimal, so a signature written
// with uppercase digits does not compare equal.
QString Md5Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// FullyDecoded removes percent-escapes, so signatures are compared against plain values, e.g. a
// source sent as "a%20b" must be signed as "a b"; a missing key yields an empty string.
QString Param(const QHttpServerRequest& request, const char* key) {
  return request.query().queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// Which exchange a path belongs to (faults are set per exchange).
std::optional<Exchange> ExchangeOf(const QString& path) {
  // Only the path is matched, not the method, so a never-answer fault also swallows requests made
  // with the other method on that path; the view paths and /stats never get a fault.
  if (path == QLatin1String("/rest/1.0/token")) return Exchange::kToken;
  if (path == QLatin1String("/rest/1.0/file")) return Exchange::kUpload;
  if (path == QLatin1String("/getPreviewUrl")) return Exchange::kPreview;
  return std::nullopt;
}

// `answer` with the members the client reads turned into numbers.
QJsonObject WithWrongTypes(Exchange exchange, const QJsonObject& answer) {
  switch (exchange) {
    case Exchange::kToken:
      // Token and upload answers are replaced whole: the member the client reads keeps its place
      // but holds a number.
      return QJsonObject{{"data", QJsonObject{{"token", 20161202}}}};
    case Exchange::kUpload:
      return QJsonObject{{"data", QJsonObject{{"id", 20161202}}}};
    case Exchange::kPreview: {
      QJsonArray numbers;
      // Preview keeps the number of view tokens but replaces them with 1..count; e.g. three tokens
      // become [1, 2, 3].
      const int count = answer["value"].toObject()["viewTokens"].toArray().size();
      for (int i = 0; i < count; ++i) numbers.append(i + 1);
      return QJsonObject{{"value", QJsonObject{{"viewTokens", numbers}}}};
    }
  }
  // Reached only for a value outside the three named exchanges; the answer then goes out
  // unchanged.
  return answer;
}

}  // namespace

// The converter receives the two tool paths and the timeout in milliseconds, e.g. the default 120
// s becomes 120000.
DocService::DocService(const DocServiceOptions& options, QObject* parent)
    : QAbstractHttpServer(parent),
      options_(options),
      store_(options.storage_dir),
      converter_({options.soffice, options.pdftoppm, options.convert_timeout_s * 1000}, this) {}

// The storage folder is checked first, so no listener opens when the store cannot write.
bool DocService::Start(QString* error) {
  if (!store_.Ready()) {
    *error = QStringLiteral("cannot create the storage folder ") + options_.storage_dir;
    return false;
  }
  std::optional<QSslConfiguration> tls;
  // The TLS configuration is built once, and only when an HTTPS port was given (0 or more).
  if (options_.https_port >= 0) {
    QFile cert_file(options_.cert_file);
    QFile key_file(options_.key_file);
    if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("cannot read the certificate or key file");
      return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&cert_file);
    const QByteArray key_pem = key_file.readAll();
    // The key is tried as RSA, then as EC; a key of any other algorithm stays null and Start
    // fails.
    QSslKey key(key_pem, QSsl::Rsa);
    if (key.isNull()) key = QSslKey(key_pem, QSsl::Ec);
    if (chain.isEmpty() || key.isNull()) {
      *error = QStringLiteral("no certificate or no private key in the given files");
      return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // VerifyNone: the server asks its clients for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls = config;
  }
  // Plain HTTP opens first, then HTTPS; a port of -1 skips that listener, and a port of 0 lets the
  // system choose one, which serverPort then records into http_port_ or https_port_ depending on
  // whether the listener has TLS.
  const std::pair<int, std::optional<QSslConfiguration>> listeners[] = {
      {options_.http_port, std::nullopt}, {options_.https_port, tls}};
  for (const auto& [port, listener_tls] : listeners) {
    if (port < 0) continue;
    // Each listener gets the body limit from the options and its own TLS setting, none for plain
    // HTTP.
    auto* server = new GuardedTcpServer(options_.max_body, listener_tls, this);
    if (!server->listen(options_.listen, static_cast<quint16>(port))) {
      *error = QStringLiteral("cannot listen on port ") + QString::number(port) +
               QStringLiteral(": ") + server->errorString();
      return false;
    }
    // bind attaches the listener to this server so its requests reach handleRequest.
    bind(server);
    server->WatchAfterServer();
    (listener_tls ? https_port_ : http_port_) = server->serverPort();
  }
  return true;
}

// Only the fault table is emptied; connections already held open by a never-answer fault still
// receive nothing.
void DocService::ClearFaults() {
  options_.faults.clear();
  qInfo().noquote() << "faults cleared";
}

bool DocService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Reported to the listener before any routing, so it happens for every request, including those
  // left unanswered.
  GuardedTcpServer::RequestDone(socket);
  const QString path = request.url().path();
  const std::optional<Exchange> exchange = ExchangeOf(path);
  // A never-answer fault acts before the method is checked and before any handler runs, so no
  // handler counter, such as tokens_asked_, changes for that request.
  if (exchange && options_.faults.count(*exchange) != 0 &&
      options_.faults.at(*exchange) == Fault::kNeverAnswer) {
    qInfo().noquote() << "not answering" << path;
    ++unanswered_;
    // The connection stays open, unanswered, until the client gives up.
    connect(socket, &QAbstractSocket::disconnected, this, [this] { ++closed_unanswered_; });
    return true;
  }
  QHttpServerResponder responder = makeResponder(request, socket);
  // Routing needs both method and path; e.g. a POST to /rest/1.0/token falls through to the 404
  // answer.
  const bool get = request.method() == QHttpServerRequest::Method::Get;
  const bool post = request.method() == QHttpServerRequest::Method::Post;
  if (get && path == QLatin1String("/rest/1.0/token")) {
    Token(request, responder);
  } else if (post && path == QLatin1String("/rest/1.0/file")) {
    Upload(request, responder);
  } else if (get && path == QLatin1String("/getPreviewUrl")) {
    Preview(request, responder);
  } else if (get && path == QLatin1String("/viewDoc")) {
    ViewPage(request, responder);
  } else if (get && path == QLatin1String("/viewDoc/state")) {
    ViewState(request, responder);
  } else if (get && path == QLatin1String("/viewDoc/slide")) {
    Slide(request, responder);
  } else if (get && options_.stats && path == QLatin1String("/stats")) {
    Stats(responder);
  } else {
    Refuse(responder, Status::NotFound, "no such service");
  }
  return true;
}

// Closes the connection without writing anything.
void DocService::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
  // Every request is handled above; kept for the interface.
  socket->disconnectFromHost();
}

// Refusals go out as JSON {"error": reason} with the given status and never pass through Answer,
// so faults do not alter them.
void DocService::Refuse(QHttpServerResponder& responder, Status status, const char* reason) {
  responder.write(QJsonDocument(QJsonObject{{"error", QLatin1String(reason)}}), status);
}

// A timestamp is milliseconds since the epoch as decimal text. With the clock at N, t = N - 300000
// or N + 300000 passes, N - 300001 fails, and text that is not a number fails as well.
bool DocService::FreshTime(const QString& timestamp) const {
  bool ok = false;
  const qint64 t = timestamp.toLongLong(&ok);
  return ok && qAbs(QDateTime::currentMSecsSinceEpoch() - t) <= kClockSkewMs;
}

void DocService::Answer(Exchange exchange, QHttpServerResponder& responder,
                        const QJsonObject& answer) {
  // An exchange absent from the fault table, or set to none, answers normally.
  const auto found = options_.faults.find(exchange);
  const Fault fault = found == options_.faults.end() ? Fault::kNone : found->second;
  switch (fault) {
    case Fault::kNone:
    case Fault::kNeverAnswer:  // handled before any answer
      responder.write(QJsonDocument(answer));
      return;
    case Fault::kBadJson:
      // The body breaks off in the middle of an object, so no JSON parser accepts it, although it
      // is labelled application/json.
      responder.write(QByteArray("{\"data\": {\"token\": \"x\", \"id\": "), "application/json");
      return;
    case Fault::kMissingMembers:
      // "data" is an empty object and "value" a number, so neither the token, the id nor the view
      // tokens can be found.
      responder.write(QJsonDocument(QJsonObject{{"data", QJsonObject{}}, {"value", 7}}));
      return;
    case Fault::kWrongType:
      responder.write(QJsonDocument(WithWrongTypes(exchange, answer)));
      return;
    case Fault::kHugeBody: {
      QJsonObject padded = answer;
      // 2 << 20 is 2,097,152 characters of padding, so the body exceeds 2 MiB while the real
      // members stay intact.
      padded.insert(QStringLiteral("padding"), QString(2 << 20, QLatin1Char('x')));
      responder.write(QJsonDocument(padded));
      return;
    }
    case Fault::kHttp500:
      // Plain text with status 500, whatever the answer would have been.
      responder.write(QByteArray("internal error\n"), "text/plain", Status::InternalServerError);
      return;
  }
}

void DocService::Token(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  // Counted before any check, so refused requests are included in the stats.
  ++tokens_asked_;
  const QString timestamp = Param(request, "timestamp");
  const QString key = Param(request, "appKey");
  const QString signature = Param(request, "signature");
  // With no app secret configured, every token request is refused, whatever key it names.
  if (key != options_.app_key || options_.app_secret.isEmpty()) {
    return Refuse(responder, Status::Forbidden, "unknown application key");
  }
  if (!FreshTime(timestamp)) return Refuse(responder, Status::Forbidden, "stale timestamp");
  // E.g. appKey "k", timestamp "T" and secret "s" must be signed with the MD5 of "kTs".
  if (signature != Md5Hex(key + timestamp + options_.app_secret)) {
    return Refuse(responder, Status::Forbidden, "bad signature");
  }
  // The token stays valid for one hour from now.
  const QString token = store_.IssueUploadToken(QDateTime::currentMSecsSinceEpoch());
  Answer(Exchange::kToken, responder, QJsonObject{{"data", QJsonObject{{"token", token}}}});
}

void DocService::Upload(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  // If ParseMultipartForm rejects the body with the boundary taken from the Content-Type header,
  // the upload is refused with 400.
  const QByteArray boundary = FormBoundary(request.value("Content-Type"));
  std::vector<FormPart> parts;
  if (!ParseMultipartForm(boundary, request.body(), &parts)) {
    return Refuse(responder, Status::BadRequest, "not a multipart form");
  }
  const FormPart* token = nullptr;
  const FormPart* file = nullptr;
  for (const FormPart& part : parts) {
    // Only the first part named "token" and the first "file" part carrying a filename count; later
    // duplicates are ignored. The pointers point into `parts`.
    if (part.name == "token" && !token) token = &part;
    if (part.name == "file" && part.has_filename && !file) file = &part;
  }
  // The token is checked before the file part, so a request missing both fails with 401; the token
  // body is read as Latin-1.
  if (!token || !store_.UploadTokenValid(QString::fromLatin1(token->body),
                                         QDateTime::currentMSecsSinceEpoch())) {
    return Refuse(responder, Status::Unauthorized, "bad upload token");
  }
  if (!file) return Refuse(responder, Status::BadRequest, "no file part");
  const QString name = QString::fromUtf8(file->filename);
  const QString id = store_.Store(name, file->body);
  // An empty id means the store could not create the folder or write the file.
  if (id.isEmpty()) return Refuse(responder, Status::InternalServerError, "cannot store");
  qInfo().noquote() << "stored" << id << file->body.size() << "bytes";
  // Every stored upload is recorded for /stats with the client's file name, the size and the
  // content type.
  uploads_.append(QJsonObject{{"id", id}, {"name", name}, {"size", file->body.size()},
                              {"contentType", QString::fromLatin1(file->content_type)}});
  Answer(Exchange::kUpload, responder, QJsonObject{{"data", QJsonObject{{"id", id}}}});
}

void DocService::Preview(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  // The preview request uses its own names: ftime is the timestamp, token the signature and source
  // the file id.
  const QString timestamp = Param(request, "ftime");
  const QString name = Param(request, "appName");
  const QString file_name = Param(request, "fileName");
  const QString source = Param(request, "source");
  const QString signature = Param(request, "token");
  bool count_ok = false;
  const int count = Param(request, "tokenCount").toInt(&count_ok);
  // Recorded before any check, so refused requests appear in the stats too, with tokenCount 0 when
  // it is not a number.
  previews_.append(QJsonObject{{"fileName", file_name}, {"source", source},
                               {"tokenCount", count}});
  if (name != options_.app_name || options_.preview_secret.isEmpty()) {
    return Refuse(responder, Status::Forbidden, "unknown application name");
  }
  if (!FreshTime(timestamp)) return Refuse(responder, Status::Forbidden, "stale timestamp");
  // The order differs from the token signature: name, secret, source, then timestamp.
  if (signature != Md5Hex(name + options_.preview_secret + source + timestamp)) {
    return Refuse(responder, Status::Forbidden, "bad signature");
  }
  // Accepted counts run from 1 to max_view_tokens (16 by default); e.g. 0 or 17 gets 400.
  if (!count_ok || count < 1 || count > options_.max_view_tokens) {
    return Refuse(responder, Status::BadRequest, "bad tokenCount");
  }
  // source must be an id returned by an earlier upload.
  if (!store_.FindDocument(source)) return Refuse(responder, Status::NotFound, "no such file");
  QJsonArray tokens;
  // Each token is a separate view of the same file, named with fileName from this request rather
  // than the uploaded name.
  for (int i = 0; i < count; ++i) tokens.append(store_.IssueViewToken(source, file_name));
  Answer(Exchange::kPreview, responder, QJsonObject{{"value", QJsonObject{{"viewTokens", tokens}}}});
}

void DocService::ViewPage(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  const QString token = Param(request, "viewToken");
  const DocumentStore::View* view = store_.FindView(token);
  if (!view) {
    // An unknown view token gets an HTML page with status 404 rather than JSON.
    return responder.write(UnknownViewPageHtml(), "text/html; charset=utf-8", Status::NotFound);
  }
  const DocumentStore::Document* document = store_.FindDocument(view->file_id);
  // Conversion is requested on every view page request; state and slides are later looked up by
  // the same file id.
  converter_.Convert(view->file_id, document->path, document->dir);
  // The status bar is shown unless the parameter is exactly "hide".
  const bool status_bar = Param(request, "pptStatusBar") != QLatin1String("hide");
  responder.write(ViewPageHtml(token, view->name, status_bar), "text/html; charset=utf-8");
}

void DocService::ViewState(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  const DocumentStore::View* view = store_.FindView(Param(request, "viewToken"));
  if (!view) return Refuse(responder, Status::NotFound, "unknown view token");
  // Any converter state other than ready or failed is reported as converting.
  const char* state = "converting";
  switch (converter_.StateOf(view->file_id)) {
    case SlideConverter::State::kReady:
      state = "ready";
      break;
    case SlideConverter::State::kFailed:
      state = "failed";
      break;
    default:
      break;
  }
  responder.write(QJsonDocument(QJsonObject{
      {"state", QLatin1String(state)}, {"pageCount", converter_.PageCount(view->file_id)}}));
}

void DocService::Slide(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  const DocumentStore::View* view = store_.FindView(Param(request, "viewToken"));
  // page is parsed with toInt, so text that is not a number becomes 0; an unknown view token
  // leaves the path empty.
  const QString path =
      view ? converter_.PagePath(view->file_id, Param(request, "page").toInt()) : QString();
  QFile picture(path);
  // A missing view, a page with no picture and an unreadable file all get the same 404.
  if (path.isEmpty() || !picture.open(QIODevice::ReadOnly)) {
    return Refuse(responder, Status::NotFound, "no such slide");
  }
  responder.write(picture.readAll(), "image/png");
}

void DocService::Stats(QHttpServerResponder& responder) {
  // faults counts the exchanges in the fault table, including those set to none, and is 0 after
  // ClearFaults.
  responder.write(QJsonDocument(
      QJsonObject{{"tokens", tokens_asked_},
                  {"uploads", uploads_},
                  {"previews", previews_},
                  {"unanswered", unanswered_},
                  {"closedUnanswered", closed_unanswered_},
                  {"faults", static_cast<int>(options_.faults.size())}}));
}
