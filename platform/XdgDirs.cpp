/*
 * Turns the process environment, with the passwd entry as a fallback for the home folder, into
 * absolute folder paths. FromEnvironment finds the home folder once and hands it to HomeChild for
 * each per-user folder, while the system-wide lists go through SplitPaths. SettingsFolder builds
 * on that result and uses only its ConfigHome. Nothing is cached, so a changed variable shows in
 * the next call.
 */
#include "platform/XdgDirs.h"
#include "platform/UserFolders.h"

#include <cctype>
#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace vorkal {

namespace {

std::string WithoutTrailingSlashes(std::string Path)
{
    // The size test keeps the root: "/a//" becomes "/a", but "//" becomes "/" and not an empty
    // path.
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    return Path;
}

std::string HomeFolder()
{
    const char* Home = std::getenv("HOME");
    if (Home && Home[0] == '/')
        return WithoutTrailingSlashes(Home);
    // Found->pw_dir points into this buffer, so it must live until the path has been copied.
    std::vector<char> Buffer(16384);
    passwd Entry;
    passwd* Found = nullptr;
    if (getpwuid_r(getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found && Found->pw_dir &&
        Found->pw_dir[0] == '/')
        return WithoutTrailingSlashes(Found->pw_dir);
    return {};
}

std::string HomeChild(const char* Variable, const std::string& Home, const char* Default)
{
    const char* Value = std::getenv(Variable);
    if (Value && Value[0] == '/')
        return WithoutTrailingSlashes(Value);
    if (Home.empty())
        return {};
    // With "/" as home, plain joining would give "//.config"; the empty string makes it
    // "/.config".
    return (Home == "/" ? "" : Home) + "/" + Default;
}

std::vector<std::string> SplitPaths(const char* Value, const char* Default)
{
    std::vector<std::string> Paths;
    std::stringstream In(Value && *Value ? Value : Default);
    // Empty and relative items are dropped: "/a::b:/c/" gives "/a" and "/c".
    for (std::string Item; std::getline(In, Item, ':');)
        if (!Item.empty() && Item[0] == '/')
            Paths.push_back(WithoutTrailingSlashes(Item));
    return Paths;
}

} // namespace

TXdgDirs TXdgDirs::FromEnvironment()
{
    const std::string Home = HomeFolder();
    TXdgDirs Dirs;
    Dirs.ConfigHome = HomeChild("XDG_CONFIG_HOME", Home, ".config");
    Dirs.DataHome = HomeChild("XDG_DATA_HOME", Home, ".local/share");
    Dirs.CacheHome = HomeChild("XDG_CACHE_HOME", Home, ".cache");
    Dirs.ConfigDirs = SplitPaths(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg");
    Dirs.DataDirs = SplitPaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
    std::stringstream Desktops(std::getenv("XDG_CURRENT_DESKTOP") ? std::getenv("XDG_CURRENT_DESKTOP") : "");
    for (std::string Desktop; std::getline(Desktops, Desktop, ':');)
        if (!Desktop.empty()) {
            // The cast to unsigned char matters: tolower is undefined for a negative char.
            for (char& c : Desktop)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            Dirs.CurrentDesktops.push_back(Desktop);
        }
    return Dirs;
}

std::string SettingsFolder()
{
    const std::string Folder = TXdgDirs::FromEnvironment().ConfigHome;
    return Folder.empty() ? std::string() : (Folder == "/" ? "" : Folder) + "/vorkal";
}

} // namespace vorkal
