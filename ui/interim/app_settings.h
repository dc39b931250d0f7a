// Stand-in for the settings layer while it is built elsewhere: the environment only.
#pragma once

#include <QString>

struct DocumentServiceSettings {
  QString ca_file;
};

struct AppSettings {
  QString log_dir;
  QString update_feed;
  DocumentServiceSettings document_service;
};

inline AppSettings LoadAppSettings() {
  AppSettings settings;
  settings.log_dir = QString::fromLocal8Bit(qgetenv("LUMACAST_LOG_DIR"));
  settings.update_feed = QString::fromLocal8Bit(qgetenv("LUMACAST_UPDATE_FEED"));
  settings.document_service.ca_file = QString::fromLocal8Bit(qgetenv("LUMACAST_CA_FILE"));
  return settings;
}
