/*
 * Runs the slide worker on a thread of its own and drives it from the owner's thread. The
 * constructor starts the thread and has the worker start its server there. Prepare queues a
 * conversion and spins a local event loop until the matching Done arrives. OpenViews and
 * CloseViews call the worker's view server directly. pages_ keeps the slide count of each
 * presentation Prepare returned, and OpenViews needs it.
 */
#include "slides/local_document_service.h"

#include <QEventLoop>

#include "slides/local_slide_worker.h"

const char LocalDocumentService::kNoLibreOffice[] =
    "LibreOffice is needed to show documents without a document service: install "
    "libreoffice-impress";

LocalDocumentService::LocalDocumentService(const Options& options)
    : worker_(new LocalSlideWorker(options.cache_root, options.cache_max_bytes,
                                   options.convert_timeout_ms)) {
  thread_.setObjectName(QStringLiteral("LocalDocumentService"));
  worker_->moveToThread(&thread_);
  // The thread must be running before the blocking call below, or that call would never be served;
  // blocking also means start_error_ is set before the constructor returns.
  thread_.start();
  // The server's sockets must belong to the service's thread: it is made there.
  QMetaObject::invokeMethod(
      worker_, [this] { worker_->Init(&start_error_); }, Qt::BlockingQueuedConnection);
}

LocalDocumentService::~LocalDocumentService() {
  // Shutdown runs on the service's thread, where the converter and the server live; only after it
  // returns is the thread stopped and the worker deleted.
  QMetaObject::invokeMethod(worker_, [this] { worker_->Shutdown(); }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
  delete worker_;
}

quint16 LocalDocumentService::port() const {
  return worker_->server() != nullptr ? worker_->server()->port() : 0;
}

LocalDocumentService::Slides LocalDocumentService::Prepare(const QString& path,
                                                           const Progress& progress) {
  // Each call gets its own number, so a Progress or Done of an earlier request that is still
  // queued is ignored by this loop.
  const int request = ++requests_;
  Slides slides;
  QEventLoop loop;
  // Received on this thread (the loop lives here), queued from the service's thread.
  QObject::connect(worker_, &LocalSlideWorker::Progress, &loop,
                   [&](int from, int made, int total) {
                     if (from == request && progress) progress(made, total);
                   });
  QObject::connect(worker_, &LocalSlideWorker::Done, &loop,
                   [&](int from, const QString& fingerprint, int pages, const QString& error) {
                     if (from != request) return;
                     slides = Slides{fingerprint, pages, error};
                     loop.quit();
                   });
  // The worker lives on another thread, so this is queued there; the loop below runs until the
  // matching Done quits it.
  QMetaObject::invokeMethod(worker_, [this, request, path] { worker_->Prepare(request, path); });
  loop.exec();
  if (!slides.fingerprint.isEmpty()) pages_[slides.fingerprint] = slides.pages;
  return slides;
}

std::vector<QString> LocalDocumentService::OpenViews(const QString& fingerprint,
                                                     const QString& name, int count,
                                                     const std::vector<QHostAddress>& peers) {
  LocalViewServer* server = worker_->server();
  if (server == nullptr || server->port() == 0) return {};
  const auto prepared = pages_.find(fingerprint);
  if (prepared == pages_.end()) return {};
  return server->OpenViews(fingerprint, prepared->second, name, count, peers);
}

void LocalDocumentService::CloseViews() {
  if (LocalViewServer* server = worker_->server()) server->CloseViews();
}
