#include "platform/UserFolders.h"
#include "platform/windows/WideText.h"

#include <shlobj.h>
#include <windows.h>

namespace vorkal {

std::string SettingsFolder()
{
    // %APPDATA% as the environment gives it (a test points it elsewhere), else as the shell knows it.
    if (const wchar_t* AppData = _wgetenv(L"APPDATA"); AppData && *AppData)
        return Utf8(AppData) + "\\VORKAL";
    PWSTR Known = nullptr;
    std::string Folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &Known) == S_OK)
        Folder = Utf8(Known) + "\\VORKAL";
    CoTaskMemFree(Known);
    return Folder;
}

} // namespace vorkal
