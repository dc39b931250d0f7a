#include "ui/link_code_history.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <QFileInfo>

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

bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Writes `bytes` to a new 0600 file beside `path` and renames it over `path`.
bool ReplaceFile(const QString& path, const QByteArray& bytes) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!Log4zCreateDirs(QFile::encodeName(folder).toStdString())) return false;
  QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed && ::rename(temporary.constData(), QFile::encodeName(path)) == 0) {
    return true;
  }
  ::unlink(temporary.constData());
  return false;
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
