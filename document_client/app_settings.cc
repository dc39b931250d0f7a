/*
 * Builds the application's settings from environment variables that override keys of an INI file
 * under the XDG config directory, and checks whether that file leaks secrets. Each value comes
 * from the variable first, then the file key, then a fallback. Base addresses lose spaces and
 * trailing slashes. The exposure warning is logged at most once per process.
 */
#include "document_client/app_settings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <atomic>

#include "log4z/ui_log_line.h"
#include "mmpcommon/log_escape.h"

namespace {

// One value: the environment variable when it is set, else the file's key, else `fallback`.
QString Read(const QProcessEnvironment& environment, const QSettings& file, const char* variable,
             const char* key, const QString& fallback = QString()) {
  const QString name = QString::fromLatin1(variable);
  // This tests contains, not emptiness, so a variable set to an empty string still wins over the
  // file and blanks the value.
  if (environment.contains(name)) return environment.value(name);
  return file.value(QString::fromLatin1(key), fallback).toString();
}

// Base addresses are joined with paths that start with "/".
QString BaseAddress(QString address) {
  address = address.trimmed();
  while (address.endsWith(QLatin1Char('/'))) address.chop(1);
  return address;
}

}  // namespace

QString DefaultSettingsFile(const QProcessEnvironment& environment) {
  QString config_home = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
  if (config_home.isEmpty()) {
    // HOME from the given environment comes first; QDir::homePath is used only when HOME is absent
    // from it.
    config_home = environment.value(QStringLiteral("HOME"), QDir::homePath()) +
                  QStringLiteral("/.config");
  }
  return config_home + QStringLiteral("/lumacast/lumacast.conf");
}

AppSettings LoadAppSettings(const QProcessEnvironment& environment, const QString& settings_file) {
  const QSettings file(settings_file, QSettings::IniFormat);
  AppSettings settings;
  DocumentServiceSettings& service = settings.document_service;
  settings.log_dir = Read(environment, file, "LUMACAST_LOG_DIR", "log_dir");
  settings.update_feed = Read(environment, file, "LUMACAST_UPDATE_FEED", "update_feed");
  service.storage_api =
      BaseAddress(Read(environment, file, "LUMACAST_STORAGE_API", "storage_api"));
  service.storage_upload =
      BaseAddress(Read(environment, file, "LUMACAST_STORAGE_UPLOAD", "storage_upload"));
  service.preview_url =
      BaseAddress(Read(environment, file, "LUMACAST_PREVIEW_URL", "preview_url"));
  // storage_key and preview_app fall back to whatever DocumentServiceSettings holds before
  // loading; the other fields fall back to an empty string.
  service.storage_key =
      Read(environment, file, "LUMACAST_STORAGE_KEY", "storage_key", service.storage_key);
  service.storage_secret = Read(environment, file, "LUMACAST_STORAGE_SECRET", "storage_secret");
  service.preview_app =
      Read(environment, file, "LUMACAST_PREVIEW_APP", "preview_app", service.preview_app);
  service.preview_secret = Read(environment, file, "LUMACAST_PREVIEW_SECRET", "preview_secret");
  service.ca_file = Read(environment, file, "LUMACAST_CA_FILE", "ca_file");
  return settings;
}

AppSettings LoadAppSettings() {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  return LoadAppSettings(environment, DefaultSettingsFile(environment));
}

bool SettingsFileExposesSecrets(const QString& settings_file) {
  struct stat info;
  // A file that cannot be stat'ed, such as a missing one, counts as exposing nothing.
  if (::stat(QFile::encodeName(settings_file).constData(), &info) != 0) return false;
  // Only the group and other read bits matter, so a mode of 600 returns false before the file is
  // parsed.
  if ((info.st_mode & (S_IRGRP | S_IROTH)) == 0) return false;
  const QSettings file(settings_file, QSettings::IniFormat);
  for (const char* key : {"storage_secret", "preview_secret"}) {
    if (!file.value(QString::fromLatin1(key)).toString().isEmpty()) return true;
  }
  return false;
}

void WarnIfSettingsFileExposesSecrets() {
  static std::atomic<bool> warned{false};
  const QString path = DefaultSettingsFile(QProcessEnvironment::systemEnvironment());
  // The exposure test runs before exchange, so a harmless file does not use up the single warning;
  // after one warning, later calls stay silent.
  if (!SettingsFileExposesSecrets(path) || warned.exchange(true)) return;
  PC_UI_LOG_WARN("settings file " << EscapeForLog(QFile::encodeName(path).toStdString())
                                  << " holds a secret and is readable by others: chmod 600 it");
}
