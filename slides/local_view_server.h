// The HTTP server of the local document service: it serves the view pages of the running
// projection's documents (the view page of view_page.h with its state and slide pictures) on one
// port of every IPv4 address of this PC.
//
//   GET /viewDoc?viewToken=V[&pptStatusBar=hide]   the view page
//   GET /viewDoc/state?viewToken=V                 {"state":"ready","pageCount":N}
//   GET /viewDoc/slide?viewToken=V&page=N          a slide's PNG picture
//
// Only the peers of the open views may fetch anything: every other address is answered 403,
// whatever it asks. A view token is 128 bits from the system's random source (getrandom), 32
// hexadecimal characters. Closing the views ends both the tokens and the peers.
//
// Threads: made, started and deleted on the service's thread, which serves the requests; OpenViews
// and CloseViews may be called from any thread (the views are guarded by a lock).
#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class LocalViewServer : public QAbstractHttpServer {
  Q_OBJECT

 public:
  // The picture of slide `page` of the document `fingerprint` (empty when there is none).
  using PagePath = std::function<QString(const QString& fingerprint, int page)>;

  LocalViewServer(PagePath page_path, QObject* parent = nullptr);

  // Listens on a free port of every IPv4 address; false with a message in `error`.
  bool Start(QString* error);
  quint16 port() const { return port_; }

  // Replaces the open views by `count` views of the document `fingerprint` (`pages` slides, shown
  // under `name`), fetchable by `peers` alone. Their tokens, in order.
  std::vector<QString> OpenViews(const QString& fingerprint, int pages, const QString& name,
                                 int count, const std::vector<QHostAddress>& peers);
  // Ends every view: nobody may fetch anything any more.
  void CloseViews();

  // A new token of 128 random bits; empty when the system gives no random bytes.
  static QString NewToken();

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct View {
    QString fingerprint;
    QString name;
    int pages = 0;
  };

  // The view of `token`, copied under the lock; false when it is not open.
  bool FindView(const QString& token, View* view) const;
  bool PeerAllowed(const QHostAddress& peer) const;
  void Serve(const QHttpServerRequest& request, QHttpServerResponder& responder);

  const PagePath page_path_;
  quint16 port_ = 0;
  mutable std::mutex lock_;
  std::map<QString, View> views_;  // by token; guarded by lock_
  std::set<quint32> peers_;        // IPv4 addresses; guarded by lock_
};
