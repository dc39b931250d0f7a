/*
 * Builds the application's settings from the process environment and an INI file, where a set
 * environment variable overrides the file's key. DefaultSettingsFile finds the file under the XDG
 * config directory. LoadAppSettings reads each field through Read and trims the three service base
 * addresses through BaseAddress. The no-argument overload reads the real environment; the other
 * lets a caller pass its own environment and file.
 */
#include "ui/app_settings.h"

#include <QDir>
#include <QSettings>

namespace {

// One value: the environment variable when it is set, else the file's key, else `fallback`.
QString Read(const QProcessEnvironment& environment, const QSettings& file, const char* variable,
             const char* key, const QString& fallback = QString()) {
  const QString name = QString::fromLatin1(variable);
  // Uses contains, not emptiness: a variable set to the empty string still wins over the file.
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
  // An empty XDG_CONFIG_HOME counts as unset; then $HOME/.config is used, or Qt's home path when
  // HOME is absent.
  if (config_home.isEmpty()) {
    config_home = environment.value(QStringLiteral("HOME"), QDir::homePath()) +
                  QStringLiteral("/.config");
  }
  return config_home + QStringLiteral("/lumacast/lumacast.conf");
}

AppSettings LoadAppSettings(const QProcessEnvironment& environment, const QString& settings_file) {
  // A missing file gives no keys, so every field falls back to its default.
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
  // storage_key and preview_app keep the default-constructed settings' values when neither source
  // sets them; the other fields fall back to an empty string.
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
