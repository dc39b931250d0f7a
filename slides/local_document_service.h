// The local document service: with no document service configured, this PC turns a presentation
// into slide pictures itself (LibreOffice and pdftoppm, SlideConverter), keeps them in the
// SlideCache, and serves them to the screens of the running projection (LocalViewServer).
//
// Threads: the owner's thread calls every public method. The service runs its own thread
// ("LocalDocumentService"), which converts, looks after the cache and serves the views, so the
// views are served whatever the owner's thread does (a command-line program blocked reading its
// input, the window's waits). Prepare waits for that thread in a local event loop of the owner's
// thread, which keeps handling its events meanwhile.
// Owns: the thread and the worker on it (converter, cache, server); the destructor stops serving,
// kills a conversion under way, and joins the thread.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <map>
#include <vector>

class LocalSlideWorker;

class LocalDocumentService {
 public:
  struct Options {
    QString cache_root;          // where the slides are kept (SlideCache::DefaultRoot())
    qint64 cache_max_bytes = 0;  // 0: SlideCache::kDefaultMaxBytes
    int convert_timeout_ms = 240000;
  };
  struct Slides {
    QString fingerprint;  // SHA-256 of the presentation, lowercase hexadecimal; empty on failure
    int pages = 0;
    QString error;  // for the user, when it failed
  };
  // `made` of `total` pictures drawn; total 0 while LibreOffice reads the presentation.
  using Progress = std::function<void(int made, int total)>;

  // The text shown when LibreOffice is not installed.
  static const char kNoLibreOffice[];

  explicit LocalDocumentService(const Options& options);
  ~LocalDocumentService();
  LocalDocumentService(const LocalDocumentService&) = delete;
  LocalDocumentService& operator=(const LocalDocumentService&) = delete;

  // The slides of the presentation at `path`: from the cache, else converted now.
  Slides Prepare(const QString& path, const Progress& progress);

  // The port the views are served on; 0 when the server could not start (`error` says why).
  quint16 port() const;
  QString error() const { return start_error_; }

  // `count` view tokens of the prepared slides `fingerprint`, fetchable only by `peers`, replacing
  // the views of any earlier projection; empty on failure.
  std::vector<QString> OpenViews(const QString& fingerprint, const QString& name, int count,
                                 const std::vector<QHostAddress>& peers);
  // Ends the views: nothing is served to anyone until the next OpenViews.
  void CloseViews();

 private:
  QThread thread_;
  LocalSlideWorker* worker_;  // owned; lives on thread_
  QString start_error_;
  int requests_ = 0;
  std::map<QString, int> pages_;  // slide counts of the prepared presentations, by fingerprint
};
