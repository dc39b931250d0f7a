// Stand-in for the document service client while it is built elsewhere: same names and
// signatures; every request fails.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class DtsClientProxy : public QObject {
  Q_OBJECT

 public:
  QByteArray getFileId(const QByteArray& path) {
    Q_UNUSED(path);
    return QByteArray();
  }
  QList<QByteArray> getUrlByFilePath(const QByteArray& file_id, const QByteArray& path,
                                     int count) {
    Q_UNUSED(file_id);
    Q_UNUSED(path);
    Q_UNUSED(count);
    return {};
  }

 signals:
  void onUploadProgress(int uploadProgress);
};
