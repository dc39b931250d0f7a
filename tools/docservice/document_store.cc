/*
 * Keeps uploaded documents on disk, one folder per document under the storage folder, plus three
 * in-memory tables: upload tokens with their expiry times, documents by id, and view tokens that
 * point at a document id and a display name. Ids and tokens are 32 random hexadecimal characters
 * from the system generator.
 */
#include "tools/docservice/document_store.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

// Upload tokens last one hour: 3600000 ms.
constexpr qint64 kUploadTokenLifeMs = 3600 * 1000;

}  // namespace

QString StoredSuffix(const QString& client_name) {
  static const QStringList kKnown = {QStringLiteral("ppt"),  QStringLiteral("pptx"),
                                     QStringLiteral("pptm"), QStringLiteral("pps"),
                                     QStringLiteral("ppsx"), QStringLiteral("odp"),
                                     QStringLiteral("fodp")};
  const int dot = client_name.lastIndexOf(QLatin1Char('.'));
  const QString suffix = dot < 0 ? QString() : client_name.mid(dot + 1).toLower();
  // E.g. "Talk.PPTX" becomes "pptx", while "notes.txt" and a name with no dot become "bin"; only
  // the part after the last dot counts.
  return kKnown.contains(suffix) ? suffix : QStringLiteral("bin");
}

DocumentStore::DocumentStore(const QString& storage_dir)
    : storage_dir_(QDir(storage_dir).absolutePath()) {
  // ready_ records whether the folder exists or could be created; Start checks it.
  ready_ = QDir().mkpath(storage_dir_);
}

QString DocumentStore::RandomHex() {
  quint32 words[4];
  // Four 32-bit words are 16 bytes, which toHex turns into 32 characters.
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

QString DocumentStore::IssueUploadToken(qint64 now_ms) {
  // Forget tokens that ran out, so the table stays as small as the tokens in use.
  for (auto it = upload_tokens_.begin(); it != upload_tokens_.end();) {
    // A token is kept through its exact expiry millisecond, matching the >= in UploadTokenValid.
    it = it->second < now_ms ? upload_tokens_.erase(it) : std::next(it);
  }
  const QString token = RandomHex();
  upload_tokens_[token] = now_ms + kUploadTokenLifeMs;
  return token;
}

bool DocumentStore::UploadTokenValid(const QString& token, qint64 now_ms) const {
  const auto found = upload_tokens_.find(token);
  return found != upload_tokens_.end() && found->second >= now_ms;
}

QString DocumentStore::Store(const QString& name, const QByteArray& contents) {
  const QString id = RandomHex();
  const QString dir = storage_dir_ + QLatin1Char('/') + id;
  // Each upload gets its own folder named by its id; a failed write removes that folder and
  // returns an empty id, and the document is entered only after the file is flushed.
  if (!QDir().mkpath(dir)) return QString();
  Document document;
  document.name = name;
  document.dir = dir;
  document.path = dir + QStringLiteral("/source.") + StoredSuffix(name);
  document.size = contents.size();
  QFile file(document.path);
  if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() ||
      !file.flush()) {
    QDir(dir).removeRecursively();
    return QString();
  }
  documents_[id] = document;
  return id;
}

const DocumentStore::Document* DocumentStore::FindDocument(const QString& file_id) const {
  const auto found = documents_.find(file_id);
  return found == documents_.end() ? nullptr : &found->second;
}

QString DocumentStore::IssueViewToken(const QString& file_id, const QString& name) {
  const QString token = RandomHex();
  // The file id is not checked here; Preview checks it with FindDocument first.
  views_[token] = View{file_id, name};
  return token;
}

const DocumentStore::View* DocumentStore::FindView(const QString& view_token) const {
  const auto found = views_.find(view_token);
  return found == views_.end() ? nullptr : &found->second;
}
