#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace vorkal {

// Viewing a container's file must never show anything but that file: a file that merely has
// the stored name beside the container may be another one, and a restore for viewing must not
// leave files in the container's folder. These give the window a private place to restore into.

// Creates a fresh folder CacheHome/vorkal/view-XXXXXX, readable by the user alone, and gives
// its path; empty on failure, with the errno in Error. CacheHome/vorkal must be a folder of the
// user's that no one else may write in, not a link (ELOOP, ENOTDIR or EPERM otherwise).
std::string MakeViewFolder(const std::string& CacheHome, int& Error);

// Removes the folders MakeViewFolder made under CacheHome that were last changed before
// Before, with what they hold. Anything else there is left alone, and so is all of it when
// CacheHome/vorkal is not a folder MakeViewFolder would use. Links inside are removed, never
// followed, and a mount inside stays with what it holds.
void RemoveViewFolders(const std::string& CacheHome, std::time_t Before);

} // namespace vorkal
