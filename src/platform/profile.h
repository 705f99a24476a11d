#pragma once
// The settings profile: QSettings("Brackwater Systems", "Ferrow"), on Linux the
// INI file ~/.config/Brackwater Systems/Ferrow.conf (XDG_CONFIG_HOME moves it).
// Values are read with a default and written one at a time; nothing is cached.
#include <string>

int GetProfileInt(const std::string& section, const std::string& key, int defaultValue);
std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue);
bool WriteProfileInt(const std::string& section, const std::string& key, int value);
bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value);

// The user's download folder (XDG, usually ~/Downloads).
std::string DefaultDownloadDirectory();
