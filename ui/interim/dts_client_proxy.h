// Stand-in for the document service client while it is built elsewhere: same names and
// signatures; every request fails.
#pragma once

#include <QObject>
#include <string>
#include <vector>

#include "ui/interim/app_settings.h"

class DtsClientProxy : public QObject {
  Q_OBJECT

 public:
  explicit DtsClientProxy(const DocumentServiceSettings&) {}
  std::string getFileId(const std::string&) { return std::string(); }
  std::vector<std::string> getUrlByFilePath(const std::string&, const std::string&, int) {
    return {};
  }

 signals:
  void onUploadProgress(int uploadProgress);
};
