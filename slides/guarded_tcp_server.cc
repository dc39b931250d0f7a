#include "slides/guarded_tcp_server.h"

#include <QSslSocket>
#include <algorithm>

namespace {

// Headers are looked at only within this many bytes of a request's start.
constexpr qint64 kHeaderPeek = 16 * 1024;

// The Content-Length of the request head at the start of `head`; -1 when the head is not complete
// or names none.
qint64 AnnouncedLength(const QByteArray& head) {
  const int end = head.indexOf("\r\n\r\n");
  if (end < 0) return -1;
  for (const QByteArray& line : head.left(end).split('\n')) {
    const int colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
      bool ok = false;
      const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
      return ok ? length : -1;
    }
  }
  return -1;
}

}  // namespace

GuardedTcpServer::GuardedTcpServer(qint64 max_request_bytes, std::optional<QSslConfiguration> tls,
                                   QObject* parent)
    : QTcpServer(parent), max_request_bytes_(max_request_bytes), tls_(std::move(tls)) {}

void GuardedTcpServer::WatchAfterServer() {
  // Connected after the HTTP server's own handler of new connections, so by now it has connected
  // its readyRead handler to each new socket, and this one comes behind it.
  connect(this, &QTcpServer::newConnection, this, [this] {
    for (RequestGuard* guard : waiting_) {
      connect(guard->socket(), &QIODevice::readyRead, guard, &RequestGuard::AfterRead);
    }
    waiting_.clear();
  });
}

void GuardedTcpServer::RequestDone(QTcpSocket* socket) {
  if (auto* guard = socket->findChild<RequestGuard*>(QString(), Qt::FindDirectChildrenOnly)) {
    guard->RequestDone();
  }
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
  QTcpSocket* socket;
  if (tls_) {
    auto* tls_socket = new QSslSocket(this);
    if (!tls_socket->setSocketDescriptor(descriptor)) {
      delete tls_socket;
      return;
    }
    tls_socket->setSslConfiguration(*tls_);
    tls_socket->startServerEncryption();
    socket = tls_socket;
  } else {
    socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
  }
  auto* guard = new RequestGuard(socket, max_request_bytes_);
  connect(socket, &QIODevice::readyRead, guard, &RequestGuard::BeforeRead);
  waiting_.push_back(guard);
  connect(guard, &QObject::destroyed, this, [this, guard] {
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), guard), waiting_.end());
  });
  addPendingConnection(socket);
}

RequestGuard::RequestGuard(QTcpSocket* socket, qint64 max_request_bytes)
    : QObject(socket), socket_(socket), max_(max_request_bytes) {}

void RequestGuard::BeforeRead() {
  if (refused_) {
    socket_->read(socket_->bytesAvailable());  // drop it before the server sees it
    return;
  }
  const qint64 available = socket_->bytesAvailable();
  const qint64 fresh = available - unread_;
  if (received_ == 0 && available > 0) {
    const qint64 announced = AnnouncedLength(socket_->peek(kHeaderPeek));
    if (announced > max_) {
      Refuse(true);
      return;
    }
  }
  received_ += fresh;
  if (received_ > max_) Refuse(false);
}

void RequestGuard::Refuse(bool answer) {
  refused_ = true;
  socket_->read(socket_->bytesAvailable());
  if (answer) {
    socket_->write(
        "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
        "Content-Length: 29\r\nConnection: close\r\n\r\n{\"error\":\"request too large\"}");
  }
  socket_->disconnectFromHost();
}
