// The few values that change between installations or must not live in the code: service
// addresses, keys and secrets, the extra certificate authority, the update feed and the log folder.
//
// Each value is read from its environment variable first, then from the INI file
// $XDG_CONFIG_HOME/lumacast/lumacast.conf (default ~/.config/lumacast/lumacast.conf), key in
// brackets below, then its default:
//
//   LUMACAST_LOG_DIR          [log_dir]          empty: the logger's own default folder
//   LUMACAST_STORAGE_API      [storage_api]      empty (base address of the token request)
//   LUMACAST_STORAGE_UPLOAD   [storage_upload]   empty (base address of the upload)
//   LUMACAST_PREVIEW_URL      [preview_url]      empty (base address of preview and view pages)
//   LUMACAST_STORAGE_KEY      [storage_key]      "kestrelmoon"
//   LUMACAST_STORAGE_SECRET   [storage_secret]   empty
//   LUMACAST_PREVIEW_APP      [preview_app]      "lumacast"
//   LUMACAST_PREVIEW_SECRET   [preview_secret]   empty
//   LUMACAST_CA_FILE          [ca_file]          empty: the system trust store alone
//   LUMACAST_UPDATE_FEED      [update_feed]      empty: no update check
//
// An environment variable that is set, even to an empty text, wins over the file.
//
// Threads: plain values; load them once at start-up on any thread.
#pragma once

#include <QProcessEnvironment>
#include <QString>

// What the document service client needs to reach the storage and preview services.
struct DocumentServiceSettings {
  QString storage_api;     // e.g. "http://storage.example:8080", no trailing "/"
  QString storage_upload;  // base address of the upload
  QString preview_url;     // base address of the preview request and the view pages
  QString storage_key = QStringLiteral("kestrelmoon");
  QString storage_secret;
  QString preview_app = QStringLiteral("lumacast");
  QString preview_secret;
  QString ca_file;  // PEM certificates trusted besides the system store
};

struct AppSettings {
  QString log_dir;
  QString update_feed;
  DocumentServiceSettings document_service;
};

// $XDG_CONFIG_HOME/lumacast/lumacast.conf, or ~/.config/lumacast/lumacast.conf.
QString DefaultSettingsFile(const QProcessEnvironment& environment);

// Reads the settings from `environment`, then from the INI file at `settings_file` (a missing
// file is no error).
AppSettings LoadAppSettings(const QProcessEnvironment& environment, const QString& settings_file);

// The settings of this process: its environment and the default file.
AppSettings LoadAppSettings();

// Whether the settings file at `settings_file` holds a secret (a non-empty storage_secret or
// preview_secret) while its group or others may read it.
bool SettingsFileExposesSecrets(const QString& settings_file);

// Logs a warning (application logger) when this process's settings file exposes its secrets, at
// most once per process. Call it after the logger has started.
void WarnIfSettingsFileExposesSecrets();
