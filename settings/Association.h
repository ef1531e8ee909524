#pragma once
#include "platform/XdgDirs.h"

#include <string>

namespace vorkal {

// The association of containers (application/x-vorkal: glob *.vkl, magic 01 "VKL") with the
// program. "Associated" means the user's default application for the type is vorkal.desktop.
// Associate installs the type and the desktop entry under DataHome, makes vorkal.desktop the
// default in ConfigHome/mimeapps.list and refreshes the desktop's databases; Dissociate
// removes only that default. Every file is replaced whole, never left half written.
class TAssociation {
public:
    static constexpr const char* MimeType = "application/x-vorkal";
    static constexpr const char* DesktopId = "vorkal.desktop";

    // DesktopEntry and MimePackage: the program's own files, whose Exec line is replaced by
    // ExecutablePath (an absolute path, quoted as desktop entries require).
    TAssociation(TXdgDirs Dirs, std::string ExecutablePath, std::string DesktopEntry, std::string MimePackage);

    bool IsAssociated() const;
    // False with a message naming the file that could not be written.
    bool Associate(std::string& Error) const;
    bool Dissociate(std::string& Error) const;

    // The Exec line's program, quoted and escaped for a desktop entry.
    static std::string ExecField(const std::string& Path);

private:
    std::string DefaultApplication() const;

    TXdgDirs Dirs;
    std::string ExecutablePath, DesktopEntry, MimePackage;
};

} // namespace vorkal
