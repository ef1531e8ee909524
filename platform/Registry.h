#pragma once
#include <string>

namespace vorkal {

// The current user's registry (HKEY_CURRENT_USER) and nothing else: the program changes no
// other user's settings. Keys and values are UTF-8 here; Name "" is a key's default value.

// False when the key or the value is missing or not a string.
bool ReadUserString(const std::string& Key, const std::string& Name, std::string& Value);
// Creates the key as needed. False with the system's message in Error.
bool WriteUserString(const std::string& Key, const std::string& Name, const std::string& Value, std::string& Error);
// Missing is no failure for these three.
bool DeleteUserValue(const std::string& Key, const std::string& Name, std::string& Error);
bool DeleteUserTree(const std::string& Key, std::string& Error);
// Removes Key only when it holds no value and no subkey.
bool DeleteUserKeyIfEmpty(const std::string& Key, std::string& Error);
// Tells the shell that file associations changed, so that icons and Open follow at once.
void NotifyAssociationsChanged();

} // namespace vorkal
