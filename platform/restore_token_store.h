// The ScreenCast portal's restore token, kept under the key screencast_restore_token of the
// settings file ($XDG_CONFIG_HOME/lumacast/lumacast.conf, default ~/.config/lumacast/), which the
// application, lumacast-cli and the document settings share. The portal gives a new token on
// each start and takes each one once.
//
// Threads: any; the file is rewritten through a temporary file renamed over it.
#pragma once

#include <string>

// The settings file's path.
std::string SettingsFilePath();
// The stored token; empty when there is none.
std::string LoadScreenCastRestoreToken();
// Stores `token` (a token with characters outside letters, digits, '-', '_' and '.' is not
// stored). False when the file could not be written.
bool SaveScreenCastRestoreToken(const std::string& token);

// The value of `key` in the INI text's general part (before any [section], or in [General]),
// and `text` with that key set to `value` there. Exposed for tests.
std::string IniGeneralValue(const std::string& text, const std::string& key);
std::string IniWithGeneralValue(const std::string& text, const std::string& key,
                                const std::string& value);
