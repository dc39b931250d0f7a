#include "ui/document_display_name.h"

#include <QFileInfo>

QString DocumentDisplayName(const QString& path) {
  const QFileInfo file(path);
  const QString base = file.baseName();
  if (base.size() > 20) return base.left(21) + "...";
  return base + "." + file.suffix();
}
