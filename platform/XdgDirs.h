#pragma once
#include <string>
#include <vector>

namespace vorkal {

// The user's freedesktop base folders, from the XDG variables. A home variable that is unset,
// empty or relative gives way to its default under the home folder: $HOME when it is
// absolute, else the user's passwd entry. A home folder that cannot be found leaves the
// defaults empty, which means "nowhere". Trailing slashes are dropped.
struct TXdgDirs {
    std::string ConfigHome;                   // settings and mimeapps.list
    std::string DataHome;                     // mime/packages and applications
    std::string CacheHome;                    // files that may be removed at any time
    std::vector<std::string> ConfigDirs;      // read only
    std::vector<std::string> DataDirs;        // read only
    std::vector<std::string> CurrentDesktops; // $XDG_CURRENT_DESKTOP, lower case, in its order
    static TXdgDirs FromEnvironment();
};

} // namespace vorkal
