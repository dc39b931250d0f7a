#include "ui/link_code_history.h"

#include <QFile>
#include <QSaveFile>

#include "log4z/log4z_paths.h"

QString LinkCodeHistory::defaultPath() {
  return QString::fromStdString(Log4zDefaultLogDir()) + "lc_linkcode_history.log";
}

bool LinkCodeHistory::load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  while (!file.atEnd()) {
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    entries_.append(QString::fromUtf8(line));
    entries_.removeDuplicates();
  }
  return true;
}

bool LinkCodeHistory::save(const QString& path) {
  entries_.removeDuplicates();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(entries_.join('\n').toUtf8());
  return file.commit();
}

void LinkCodeHistory::add(const QString& code) {
  if (code.isEmpty() || entries_.contains(code)) return;
  entries_.append(code);
}
