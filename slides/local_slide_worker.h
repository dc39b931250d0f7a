// The part of LocalDocumentService that lives on its thread: the converter, the cache and the view
// server. See local_document_service.h.
//
// Threads: made on the owner's thread, then moved to the service's thread; Init, Prepare and
// Shutdown run there (queued by the owner), and its signals are emitted there. OpenViews and
// CloseViews of server() may be called from any thread.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include "slides/local_view_server.h"
#include "slides/slide_cache.h"
#include "slides/slide_converter.h"

class LocalSlideWorker : public QObject {
  Q_OBJECT

 public:
  LocalSlideWorker(const QString& cache_root, qint64 cache_max_bytes, int convert_timeout_ms);
  ~LocalSlideWorker() override;

  // Makes the converter and starts the server; false with a message in `error`.
  bool Init(QString* error);
  // Starts preparing the slides of `path` for request `request`; Done follows.
  void Prepare(int request, const QString& path);
  // Kills a conversion under way and stops serving.
  void Shutdown();

  LocalViewServer* server() const { return server_; }

 signals:
  void Progress(int request, int made, int total);
  void Done(int request, const QString& fingerprint, int pages, const QString& error);

 private:
  struct Job {
    int request;
    QString fingerprint;
    QString work_dir;
    QString name;
  };

  // Whether the tools a conversion needs are installed; the message for the user when not.
  QString MissingTool(SlideConverter::Tools* tools) const;
  void OnConverted(const QString& id, bool ok);

  SlideCache cache_;
  const int convert_timeout_ms_;
  SlideConverter* converter_ = nullptr;  // owned (child), made by Init
  LocalViewServer* server_ = nullptr;    // owned (child), made by Init
  std::map<QString, Job> jobs_;          // by conversion id
  int conversions_ = 0;
};
