// Test helpers for TLS: a certificate authority with a server certificate for 127.0.0.1 (made with
// the openssl program in a temporary folder), and a small HTTP(S) server on 127.0.0.1 that answers
// each path with a fixed reply (or holds it back) and counts the requests.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

namespace ui_test {

class TestCertificates {
 public:
  // Makes ca.pem (an authority), server.pem / server.key (127.0.0.1 and localhost, signed by the
  // authority) and stranger.pem / stranger.key (self-signed, trusted by nobody).
  TestCertificates() {
    const QString d = dir_.path();
    ok_ = Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
               "/CN=Lumacast Test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.pem"}) &&
          Run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
               d + "/server.key", "-out", d + "/server.csr"}) &&
          WriteExtensions(d + "/server.ext") &&
          Run({"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
               d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext",
               "-out", d + "/server.pem"}) &&
          Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
               d + "/stranger.key", "-out", d + "/stranger.pem"});
  }

  bool ok() const { return ok_; }
  QString path(const char* name) const { return dir_.filePath(name); }

 private:
  static bool Run(const QStringList& args) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl", args);
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
  }
  static bool WriteExtensions(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") > 0;
  }

  QTemporaryDir dir_;
  bool ok_ = false;
};

struct HttpReply {
  int status = 200;
  QByteArray headers;  // extra header lines, each ending in "\r\n"
  QByteArray body;
};

// Answers GET requests on 127.0.0.1, over TLS when given a certificate and key.
class TestHttpServer : public QTcpServer {
 public:
  TestHttpServer(const QString& certificate = QString(), const QString& key = QString(),
                 const char* address = "127.0.0.1")
      : address_(address) {
    if (!certificate.isEmpty()) {
      tls_ = true;
      certificate_ = QSslCertificate::fromPath(certificate).value(0);
      QFile key_file(key);
      if (key_file.open(QIODevice::ReadOnly)) {
        const QByteArray pem = key_file.readAll();
        key_ = QSslKey(pem, QSsl::Rsa);
        if (key_.isNull()) key_ = QSslKey(pem, QSsl::Ec);
      }
    }
    listen(QHostAddress(QString::fromLatin1(address)), 0);
  }

  void setReply(const QString& path, const HttpReply& reply) { replies_[path] = reply; }
  // Requests for `path` get no answer until release(): a load that stays under way.
  void hold(const QString& path) { held_paths_.insert(path); }
  // New connections are taken but get no TLS handshake until release(): a load that stays
  // connecting.
  void holdHandshakes() { hold_handshakes_ = true; }
  void release() {
    hold_handshakes_ = false;
    const auto waiting = waiting_handshakes_;
    waiting_handshakes_.clear();
    for (const auto& socket : waiting) {
      if (socket != nullptr) StartHandshake(socket);
    }
    held_paths_.clear();
    const auto held = held_;
    held_.clear();
    for (const auto& request : held) {
      if (request.first != nullptr) Answer(request.first, request.second);
    }
  }
  int requests(const QString& path) const { return requests_.value(path); }
  int connections() const { return connections_; }
  int totalRequests() const {
    int total = 0;
    for (int n : requests_) total += n;
    return total;
  }
  QString url(const QString& path) const {
    return QString("%1://%2:%3%4")
        .arg(tls_ ? "https" : "http", QString::fromLatin1(address_))
        .arg(serverPort())
        .arg(path);
  }

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    connect(socket, &QSslSocket::readyRead, socket, [this, socket] { onRead(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    ++connections_;
    if (!tls_) return;
    if (hold_handshakes_) {
      waiting_handshakes_.append(socket);
      return;
    }
    StartHandshake(socket);
  }

 private:
  void StartHandshake(QSslSocket* socket) {
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    socket->startServerEncryption();
  }

  void onRead(QSslSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    const QList<QByteArray> first = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffers_.remove(socket);
    // Replies and counts go by path; the query is not looked at.
    const QString path =
        first.size() > 1 ? QString::fromLatin1(first[1]).section('?', 0, 0) : QString();
    ++requests_[path];
    if (held_paths_.contains(path)) {
      held_.append({QPointer<QSslSocket>(socket), path});
      return;
    }
    Answer(socket, path);
  }

  void Answer(QSslSocket* socket, const QString& path) {
    const HttpReply reply = replies_.value(path, HttpReply{404, {}, "not here"});
    // Nothing may come from the browser engine's cache, which outlives a test's process: a held
    // path must really keep the page waiting.
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n" + reply.headers +
                        "Content-Length: " + QByteArray::number(reply.body.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + reply.body;
    socket->write(answer);
    socket->disconnectFromHost();
  }

  const char* address_;
  bool tls_ = false;
  bool hold_handshakes_ = false;
  int connections_ = 0;
  QList<QPointer<QSslSocket>> waiting_handshakes_;
  QSet<QString> held_paths_;
  QList<QPair<QPointer<QSslSocket>, QString>> held_;
  QSslCertificate certificate_;
  QSslKey key_;
  QMap<QString, HttpReply> replies_;
  QMap<QString, int> requests_;
  QHash<QSslSocket*, QByteArray> buffers_;
};

}  // namespace ui_test
