// What the stand-in services remember: upload tokens, stored documents and view tokens.
//
// Documents are stored under ids this store generates (<storage>/<id>/source.<ext>, where <ext>
// comes from a fixed list of presentation suffixes, else "bin"); the name a client gave is kept as
// text only and never becomes part of a path. Ids and tokens are 32 random hexadecimal characters.
//
// Threads: the service's thread only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>

class DocumentStore {
 public:
  struct Document {
    QString name;  // as the client sent it
    QString path;  // the stored file
    QString dir;   // its folder, for the converted pages too
    qint64 size = 0;
  };
  struct View {
    QString file_id;
    QString name;  // the name the preview request gave
  };

  // `storage_dir` is created when missing.
  explicit DocumentStore(const QString& storage_dir);

  bool Ready() const { return ready_; }

  // A new upload token valid for an hour.
  QString IssueUploadToken(qint64 now_ms);
  bool UploadTokenValid(const QString& token, qint64 now_ms) const;

  // Stores `contents` under a new id; the id, or empty when the file cannot be written.
  QString Store(const QString& name, const QByteArray& contents);
  const Document* FindDocument(const QString& file_id) const;

  QString IssueViewToken(const QString& file_id, const QString& name);
  const View* FindView(const QString& view_token) const;

 private:
  static QString RandomHex();

  QString storage_dir_;
  bool ready_ = false;
  std::map<QString, qint64> upload_tokens_;  // token -> end of validity (ms since 1970)
  std::map<QString, Document> documents_;
  std::map<QString, View> views_;
};

// The stored file's suffix for a client's file name: a presentation suffix LibreOffice knows, in
// lower case, else "bin".
QString StoredSuffix(const QString& client_name);
