// Where the per-user settings file lives.
#pragma once

#include <string>

// Full name (UTF-8) of the per-user settings file: the user's settings folder
// of the system, then "VantrelZarn Logger Check", then "Settings.ini".
std::string SettingsFileName();

// The system's per-user settings folder (UTF-8, no trailing separator): the
// roaming application-data folder on Windows, $XDG_CONFIG_HOME or ~/.config
// elsewhere. Empty when the system names none. One implementation per
// system, in SettingsPath_<system>.cpp.
std::string UserSettingsFolder();
