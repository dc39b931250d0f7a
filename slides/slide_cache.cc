/*
 * Keeps converted slides on disk. Each presentation gets one folder named by its 64-character
 * fingerprint, holding slide-N.png pictures and a pages file with the count. A conversion writes
 * into a hidden work folder from NewWorkDir. Commit strips that folder down to the slides, adds
 * the pages file and renames it into place, then Trim deletes the least recently used entries
 * until the total fits. Find marks an entry as used by resetting its folder's time to now, and
 * Trim sorts on that time.
 */
#include "slides/slide_cache.h"

#include <sys/stat.h>
#include <utime.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

namespace {

constexpr char kPagesFile[] = "pages";

// Lowercase only, since entry names come from lowercase hexadecimal hashes; any other name, such
// as a work folder's, is not an entry.
bool IsFingerprint(const QString& name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
  });
}

qint64 FolderBytes(const QString& dir) {
  qint64 bytes = 0;
  QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    files.next();
    bytes += files.fileInfo().size();
  }
  return bytes;
}

bool MakePrivateDir(const QString& dir) {
  // Mode 0700: only the owner may list or enter the folder.
  if (!QDir().mkpath(dir)) return false;
  return ::chmod(QFile::encodeName(dir).constData(), 0700) == 0;
}

}  // namespace

SlideCache::SlideCache(const QString& root, qint64 max_bytes)
    : root_(root), max_bytes_(max_bytes) {}

QString SlideCache::DefaultRoot() {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QString cache_home = environment.value(QStringLiteral("XDG_CACHE_HOME"));
  if (cache_home.isEmpty()) cache_home = QDir::homePath() + QStringLiteral("/.cache");
  return cache_home + QStringLiteral("/lumacast/documents");
}

bool SlideCache::Open() {
  // The folder above holds nothing but ours; it is made private too so no one lists the entries.
  return MakePrivateDir(QFileInfo(root_).path()) && MakePrivateDir(root_);
}

QString SlideCache::EntryDir(const QString& fingerprint) const {
  return root_ + QLatin1Char('/') + fingerprint;
}

QString SlideCache::PagePath(const QString& fingerprint, int page) const {
  return EntryDir(fingerprint) + QStringLiteral("/slide-") + QString::number(page) +
         QStringLiteral(".png");
}

std::optional<int> SlideCache::Find(const QString& fingerprint) {
  if (!IsFingerprint(fingerprint)) return std::nullopt;
  QFile pages(EntryDir(fingerprint) + QLatin1Char('/') + QLatin1String(kPagesFile));
  if (!pages.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const int count = pages.read(16).trimmed().toInt(&ok);
  // An entry counts as whole only when the pages file holds a count of at least 1 and that last
  // picture exists: a count of "12" needs slide-12.png.
  if (!ok || count < 1 || !QFile::exists(PagePath(fingerprint, count))) return std::nullopt;
  ::utime(QFile::encodeName(EntryDir(fingerprint)).constData(), nullptr);
  return count;
}

QString SlideCache::NewWorkDir() {
  // The dot prefix keeps work folders out of Trim, which counts only fingerprint names;
  // auto-remove is turned off so the folder outlives this object.
  QTemporaryDir work(root_ + QStringLiteral("/.work-XXXXXX"));
  if (!work.isValid()) return QString();
  work.setAutoRemove(false);
  return work.path();
}

bool SlideCache::Commit(const QString& work_dir, const QString& fingerprint, int pages) {
  QDir work(work_dir);
  bool ok = IsFingerprint(fingerprint) && pages >= 1;
  for (const QFileInfo& file : work.entryInfoList(QDir::Files | QDir::Hidden | QDir::Dirs |
                                                  QDir::NoDotAndDotDot)) {
    // Everything but the pictures, such as the presentation copy, is removed; a failed removal
    // makes the commit fail, but the loop goes on.
    if (!file.fileName().startsWith(QLatin1String("slide-"))) {
      ok = (file.isDir() ? QDir(file.filePath()).removeRecursively()
                         : QFile::remove(file.filePath())) && ok;
    }
  }
  QFile count(work_dir + QLatin1Char('/') + QLatin1String(kPagesFile));
  ok = ok && count.open(QIODevice::WriteOnly) && count.write(QByteArray::number(pages)) > 0;
  count.close();
  // Another process may have made the same entry meanwhile: its copy is as good as ours.
  ok = ok && (QDir().rename(work_dir, EntryDir(fingerprint)) || Find(fingerprint).has_value());
  // Whatever happened above, the work folder does not stay behind.
  if (QFileInfo::exists(work_dir)) work.removeRecursively();
  if (ok) Trim(fingerprint);
  return ok;
}

void SlideCache::Trim(const QString& keep) {
  struct Entry {
    QDateTime used;
    QString fingerprint;
    qint64 bytes;
  };
  std::vector<Entry> entries;
  qint64 total = 0;
  for (const QFileInfo& dir : QDir(root_).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (!IsFingerprint(dir.fileName())) continue;
    entries.push_back({dir.lastModified(), dir.fileName(), FolderBytes(dir.filePath())});
    total += entries.back().bytes;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& entry : entries) {
    if (total <= max_bytes_) break;
    // Entries are taken oldest first. Example: with 100 MB allowed and A at 60 MB, B at 40 MB and
    // the new entry at 30 MB, A goes and 70 MB remain. The entry named by `keep` is never removed,
    // even when it alone is over the limit.
    if (entry.fingerprint == keep) continue;
    if (QDir(EntryDir(entry.fingerprint)).removeRecursively()) total -= entry.bytes;
  }
}
