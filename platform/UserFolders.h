#pragma once
#include <string>

namespace vorkal {

// The folder of the window's settings and recent files: $XDG_CONFIG_HOME/vorkal (by default
// ~/.config/vorkal), on Windows %APPDATA%\VORKAL. Empty when the user's folders cannot be found.
std::string SettingsFolder();

} // namespace vorkal
