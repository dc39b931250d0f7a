// The stand-in storage and preview services behind one HTTP server (plain and TLS listeners):
//
//   GET  /rest/1.0/token?timestamp=T&appKey=K&signature=S   -> {"data":{"token":...}}
//   POST /rest/1.0/file   (multipart: token, file)           -> {"data":{"id":...}}
//   GET  /getPreviewUrl?ftime=T&appName=N&fileName=F&source=ID&token=S&tokenCount=C
//                                                            -> {"value":{"viewTokens":[...]}}
//   GET  /viewDoc?viewToken=V[&pptStatusBar=hide]            the view page (view_page.h)
//   GET  /viewDoc/state?viewToken=V                          {"state":...,"pageCount":N}
//   GET  /viewDoc/slide?viewToken=V&page=N                   a slide's PNG picture
//   GET  /stats                                              what was asked (with --stats only)
//
// Signatures: token request MD5(appKey T appSecret), preview request MD5(appName previewSecret
// source T), lowercase hexadecimal, over the plain (decoded) values; T must lie within five
// minutes of the service's clock. The first view page of a document starts its conversion.
//
// Threads: the thread of the Qt event loop that runs it.
#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>

#include "tools/docservice/docservice_options.h"
#include "tools/docservice/document_store.h"
#include "slides/slide_converter.h"

class DocService : public QAbstractHttpServer {
  Q_OBJECT

 public:
  explicit DocService(const DocServiceOptions& options, QObject* parent = nullptr);

  // Opens the listeners the options name; false with a message in `error` when one fails.
  bool Start(QString* error);
  quint16 http_port() const { return http_port_; }
  quint16 https_port() const { return https_port_; }
  // The service recovers: every fault set by the options ends (requests already held
  // unanswered stay so).
  void ClearFaults();

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  using Status = QHttpServerResponder::StatusCode;

  void Token(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void Upload(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void Preview(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void ViewPage(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void ViewState(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void Slide(const QHttpServerRequest& request, QHttpServerResponder& responder);
  void Stats(QHttpServerResponder& responder);

  // The answer of an exchange: `answer` as it should be, or the exchange's fault.
  void Answer(Exchange exchange, QHttpServerResponder& responder, const QJsonObject& answer);
  static void Refuse(QHttpServerResponder& responder, Status status, const char* reason);
  bool FreshTime(const QString& timestamp) const;

  DocServiceOptions options_;  // its faults end with ClearFaults
  DocumentStore store_;
  SlideConverter converter_;
  quint16 http_port_ = 0;
  quint16 https_port_ = 0;
  // Counts and the names received, for --stats.
  int tokens_asked_ = 0;
  QJsonArray uploads_;
  QJsonArray previews_;
  int unanswered_ = 0;         // requests left unanswered on purpose
  int closed_unanswered_ = 0;  // ... whose connection the client then closed
};
