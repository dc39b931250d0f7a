// A listening socket for the HTTP server that bounds what one request may send and can speak TLS.
//
// Every request may bring at most `max_request_bytes` (request line, headers and body together):
// a request that announces more in its Content-Length is answered 413 and the connection closed;
// one that sends more anyway has its connection closed. The HTTP server reads each socket in its
// own readyRead handler; the guard counts what arrives in a handler that runs before it and what
// the server left unread in one that runs after it.
//
// With a TLS configuration every accepted connection is a QSslSocket in server mode.
//
// Threads: the service's thread only.
#pragma once

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <optional>
#include <vector>

class RequestGuard;

class GuardedTcpServer : public QTcpServer {
  Q_OBJECT

 public:
  GuardedTcpServer(qint64 max_request_bytes, std::optional<QSslConfiguration> tls,
                   QObject* parent = nullptr);

  // To call once the HTTP server is bound to this one, so the guard's after-read handler is
  // connected behind the server's own.
  void WatchAfterServer();

  // Tells the guard of `socket` that its request was read whole: the next bytes start a new one.
  static void RequestDone(QTcpSocket* socket);

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  const qint64 max_request_bytes_;
  const std::optional<QSslConfiguration> tls_;
  std::vector<RequestGuard*> waiting_;  // guards of sockets not yet handed to the server
};

// The per-connection count behind GuardedTcpServer (a child of its socket).
class RequestGuard : public QObject {
  Q_OBJECT

 public:
  RequestGuard(QTcpSocket* socket, qint64 max_request_bytes);

  void BeforeRead();
  void AfterRead() { unread_ = socket_->bytesAvailable(); }
  void RequestDone() { received_ = 0; }
  QTcpSocket* socket() const { return socket_; }

 private:
  void Refuse(bool answer);

  QTcpSocket* socket_;
  const qint64 max_;
  qint64 received_ = 0;  // bytes of the current request seen so far
  qint64 unread_ = 0;    // bytes the server left in the socket after its last read
  bool refused_ = false;
};
