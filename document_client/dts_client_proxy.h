// DtsClientProxy: turns a PowerPoint file into view addresses of a document preview service.
//
// With no service configured (storage_api, storage_upload and preview_url all empty) the service
// is this PC's own (LocalDocumentService): the "upload" converts the presentation into slides
// here, kept in the slide cache, and the view addresses lead to this PC's own server, which serves
// them to the running projection's screens alone until endProjection. The calls are the same.
//
// Two outside services are involved: a storage service, which issues an upload token and stores
// an uploaded file under a file id, and a preview service, which converts a stored file and hands
// out view tokens, one per screen. The main window calls getFileId (fingerprint, then upload unless
// the same content was uploaded before by this client) and getUrlByFilePath (one view address per
// screen), and follows the upload through onUploadProgress.
//
// Each HTTP exchange blocks its caller but runs a local event loop, with a time limit, so the
// interface keeps repainting and delivering events meanwhile; nested calls from those events are
// independent of each other.
//
// Threads: the interface thread only (the file-id cache is touched there alone).
// Owns: its network access manager (one per trust setting: the CA file is fixed at construction),
// and the local document service once it is first needed.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document_client/app_settings.h"

class LocalDocumentService;
class QIODevice;
class QNetworkAccessManager;

class DtsClientProxy : public QObject {
  Q_OBJECT

 public:
  // The time limit of one HTTP exchange in the product.
  static constexpr int kRequestTimeLimitMs = 60000;
  // Documents of this many bytes (15 MiB) or more are never uploaded.
  static constexpr qint64 kMaxDocumentSize = 15728640;

  // `request_time_limit_ms` is kRequestTimeLimitMs except in tests.
  explicit DtsClientProxy(const DocumentServiceSettings& settings,
                          int request_time_limit_ms = kRequestTimeLimitMs);
  ~DtsClientProxy() override;
  DtsClientProxy(const DtsClientProxy&) = delete;
  DtsClientProxy& operator=(const DtsClientProxy&) = delete;

  // The storage service's file id for the file at `file_path` (UTF-8); empty on any failure.
  // Content uploaded before by this client is not sent again.
  std::string getFileId(const std::string& file_path);

  // `count` view addresses of the stored file `file_id`, shown under the name of `file_path`; the
  // list holds one address per view token the service gave (possibly more or fewer than asked),
  // empty on any failure.
  std::vector<std::string> getUrlByFilePath(const std::string& file_id,
                                            const std::string& file_path, int count);

  // The view addresses of a projection of the stored file `file_id` on the boxes at `box_ips`:
  // one for this PC's own view, then one per box, in order; empty on any failure. From the local
  // service, each box's address names this PC by the address the box reaches it at.
  std::vector<std::string> getViewAddresses(const std::string& file_id,
                                            const std::string& file_path,
                                            const std::vector<std::string>& box_ips);

  // The projection ended: the local service serves its views no more (a configured service is
  // not told).
  void endProjection();

  // Whether the service is this PC's own (no service configured).
  bool usesLocalService() const;
  // The port this PC serves the local views on; 0 before the first local getFileId.
  quint16 localPort() const;

  // What went wrong in the last failed call, for the user; empty when there is nothing more to say
  // than that it failed.
  QString lastError() const { return last_error_; }

  // A new upload token of the storage service; empty on any failure.
  std::string getTokenFromVellum();

  // Uploads the file with `token`; the file id, empty on any failure. A file of kMaxDocumentSize
  // bytes or more (as opened, whatever was checked before) is refused without a request.
  std::string uploadFile(const std::string& token, const std::string& file_path);

  // The 16-byte MD5 digest of the file's contents; empty when it cannot be opened, or when it
  // ends before the size it had when opened.
  QByteArray fileMd5(const std::string& file_path);

  // The MD5 digest of the next `size` bytes of `device`, read 4096 bytes at a time; empty when the
  // device gives no data before `size` bytes were hashed.
  static QByteArray Md5OfDevice(QIODevice* device, qint64 size);

 signals:
  // Whole percentage of the upload's body sent so far.
  void onUploadProgress(int uploadProgress);
  // The local service makes slides: `made` of `total` pictures drawn, total 0 while LibreOffice
  // reads the presentation.
  void onSlideProgress(int made, int total);

 public slots:
  // The upload reply's progress, turned into onUploadProgress.
  void uploadProgress(qint64 bytesSent, qint64 bytesTotal);

 private:
  const DocumentServiceSettings settings_;
  const int request_time_limit_ms_;
  QSslConfiguration ssl_;
  QNetworkAccessManager* manager_;  // owned (child)
  // Lowercase hexadecimal MD5 of a file's contents -> the file id the storage service gave it.
  std::map<QString, std::string> file_ids_;
  std::unique_ptr<LocalDocumentService> local_;  // made by the first local getFileId
  QString last_error_;

  std::string localFileId(const std::string& file_path);
  std::vector<std::string> localViewAddresses(const std::string& file_id,
                                              const std::string& file_path,
                                              const std::vector<std::string>& box_ips);
};
