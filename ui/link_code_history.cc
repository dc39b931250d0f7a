#include "ui/link_code_history.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "log4z/log4z_paths.h"

namespace {

constexpr int kCodeLength = 5;
// Longer than any line that could hold a code with its line end, so a longer line shows.
constexpr qint64 kLineProbe = kCodeLength + 3;

// The next line of `file` without its line end, or a null array for a line too long to be a code
// (its rest is skipped in slices, so a huge line costs no memory).
QByteArray ReadShortLine(QFile* file) {
  QByteArray line = file->readLine(kLineProbe);
  if (line.size() >= kLineProbe - 1 && !line.endsWith('\n')) {
    QByteArray rest;
    do {
      rest = file->readLine(4096);
    } while (!rest.isEmpty() && !rest.endsWith('\n'));
    return QByteArray();
  }
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

// Writes `bytes` to a new file beside `path`, private to the user (0600), and renames it over
// `path` only once it is whole.
bool ReplaceFile(const QString& path, const QByteArray& bytes) {
  if (!Log4zCreateDirs(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString())) {
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return false;
  }
  return file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

QString LinkCodeHistory::defaultPath() {
  return QString::fromStdString(Log4zDefaultLogDir()) + "lc_linkcode_history.log";
}

bool LinkCodeHistory::isWellFormed(const QString& code) {
  if (code.size() != kCodeLength) return false;
  for (const QChar c : code) {
    const char16_t u = c.unicode();
    const bool alphanumeric =
        (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (!alphanumeric) return false;
  }
  return true;
}

bool LinkCodeHistory::load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    unreadable_file_ = QFileInfo::exists(path);
    return false;
  }
  QStringList codes;
  while (!file.atEnd()) {
    const QByteArray line = ReadShortLine(&file);
    if (file.error() != QFileDevice::NoError) {
      unreadable_file_ = true;
      return false;
    }
    // Letters and digits only: Latin-1 gives back the same bytes on saving.
    codes.append(QString::fromLatin1(line));
  }
  for (const QString& code : codes) add(code);
  return true;
}

bool LinkCodeHistory::save(const QString& path) {
  if (unreadable_file_) return false;
  return ReplaceFile(path, entries_.join('\n').toLatin1());
}

void LinkCodeHistory::add(const QString& code) {
  if (!isWellFormed(code) || held_.contains(code)) return;
  held_.insert(code);
  entries_.append(code);
}
