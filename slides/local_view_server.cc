/*
 * Serves one projection's slides over HTTP on the service's thread. Start binds the HTTP handling
 * to a GuardedTcpServer that caps each request's size. Every request passes handleRequest, which
 * checks the peer against the open views' addresses and then the method. Serve then looks up the
 * token and answers with the page, the state or a picture. OpenViews and CloseViews replace or
 * empty the token and peer tables under lock_, and requests copy what they need under the same
 * lock.
 */
#include "slides/local_view_server.h"

#include <sys/random.h>

#include <QDebug>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

#include "slides/guarded_tcp_server.h"
#include "slides/view_page.h"

namespace {

// A view request is a short GET; nothing bigger is read.
constexpr qint64 kMaxRequestBytes = 16 * 1024;
// 16 bytes give 32 hexadecimal characters per token.
constexpr size_t kTokenBytes = 16;

using Status = QHttpServerResponder::StatusCode;

// Empty when the key is absent.
QString Param(const QHttpServerRequest& request, const char* key) {
  return request.query().queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// The body is {"error": reason} as JSON, sent with the given status.
void Refuse(QHttpServerResponder& responder, Status status, const char* reason) {
  responder.write(QJsonDocument(QJsonObject{{"error", QLatin1String(reason)}}), status);
}

}  // namespace

LocalViewServer::LocalViewServer(PagePath page_path, QObject* parent)
    : QAbstractHttpServer(parent), page_path_(std::move(page_path)) {}

bool LocalViewServer::Start(QString* error) {
  auto* server = new GuardedTcpServer(kMaxRequestBytes, std::nullopt, this);
  // Port 0 lets the system pick a free port, which is read back below.
  if (!server->listen(QHostAddress::AnyIPv4, 0)) {
    *error = QStringLiteral("cannot listen for the boxes: ") + server->errorString();
    return false;
  }
  // bind must come before WatchAfterServer, so the guard's after-read handler is connected behind
  // the server's own.
  bind(server);
  server->WatchAfterServer();
  port_ = server->serverPort();
  return true;
}

QString LocalViewServer::NewToken() {
  unsigned char bytes[kTokenBytes];
  // Flags 0 reads the system's random source; a short or failed read gives an empty token.
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) return QString();
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes)).toHex());
}

std::vector<QString> LocalViewServer::OpenViews(const QString& fingerprint, int pages,
                                                const QString& name, int count,
                                                const std::vector<QHostAddress>& peers) {
  std::vector<QString> tokens;
  // Tokens are made before the lock is taken; if any one fails, the open views stay as they were.
  for (int i = 0; i < count; ++i) {
    const QString token = NewToken();
    if (token.isEmpty()) return {};
    tokens.push_back(token);
  }
  std::lock_guard<std::mutex> hold(lock_);
  views_.clear();
  peers_.clear();
  for (const QString& token : tokens) views_[token] = View{fingerprint, name, pages};
  for (const QHostAddress& peer : peers) {
    bool ipv4 = false;
    const quint32 address = peer.toIPv4Address(&ipv4);
    // Addresses that are not IPv4 are dropped, since the server listens on IPv4 only.
    if (ipv4) peers_.insert(address);
  }
  return tokens;
}

void LocalViewServer::CloseViews() {
  std::lock_guard<std::mutex> hold(lock_);
  views_.clear();
  peers_.clear();
}

bool LocalViewServer::FindView(const QString& token, View* view) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = views_.find(token);
  if (found == views_.end()) return false;
  *view = found->second;
  return true;
}

bool LocalViewServer::PeerAllowed(const QHostAddress& peer) const {
  bool ipv4 = false;
  const quint32 address = peer.toIPv4Address(&ipv4);
  std::lock_guard<std::mutex> hold(lock_);
  return ipv4 && peers_.count(address) != 0;
}

bool LocalViewServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Called first on each request, so the guard counts the next bytes on this socket as a new
  // request.
  GuardedTcpServer::RequestDone(socket);
  QHttpServerResponder responder = makeResponder(request, socket);
  if (!PeerAllowed(socket->peerAddress())) {
    qInfo().noquote() << "view request from" << socket->peerAddress().toString() << "refused";
    Refuse(responder, Status::Forbidden, "not a screen of this projection");
    // Every branch returns true, so missingHandler is not reached from here.
    return true;
  }
  if (request.method() != QHttpServerRequest::Method::Get) {
    Refuse(responder, Status::MethodNotAllowed, "views are only read");
    return true;
  }
  Serve(request, responder);
  return true;
}

void LocalViewServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
  // Every request is handled above; kept for the interface.
  socket->disconnectFromHost();
}

void LocalViewServer::Serve(const QHttpServerRequest& request, QHttpServerResponder& responder) {
  const QString path = request.url().path();
  const QString token = Param(request, "viewToken");
  View view;
  // An unknown token on the page path gets an HTML page the screen can show; on other paths it
  // gets a JSON 404.
  if (!FindView(token, &view)) {
    if (path == QLatin1String("/viewDoc")) {
      return responder.write(UnknownViewPageHtml(), "text/html; charset=utf-8", Status::NotFound);
    }
    return Refuse(responder, Status::NotFound, "unknown view token");
  }
  if (path == QLatin1String("/viewDoc")) {
    const bool status_bar = Param(request, "pptStatusBar") != QLatin1String("hide");
    return responder.write(ViewPageHtml(token, view.name, status_bar), "text/html; charset=utf-8");
  }
  if (path == QLatin1String("/viewDoc/state")) {
    return responder.write(QJsonDocument(
        QJsonObject{{"state", QLatin1String("ready")}, {"pageCount", view.pages}}));
  }
  if (path == QLatin1String("/viewDoc/slide")) {
    const int page = Param(request, "page").toInt();
    // Out-of-range or unparsable page numbers give an empty path, so the open fails and the answer
    // is 404. With 12 pages, page=0, page=13 and page=abc all end there.
    QFile picture(page >= 1 && page <= view.pages ? page_path_(view.fingerprint, page) : QString());
    if (!picture.open(QIODevice::ReadOnly)) {
      return Refuse(responder, Status::NotFound, "no such slide");
    }
    return responder.write(picture.readAll(), "image/png");
  }
  Refuse(responder, Status::NotFound, "no such view");
}
