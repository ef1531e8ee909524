#include "settings/RecentFiles.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/OutputFile.h"
#include "platform/SafeRead.h"
#include "settings/Config.h"

#include <algorithm>

namespace vorkal {

namespace {

// Only absolute paths are listed: a relative one would name another file from another folder.
bool IsAbsolute(const std::string& Path)
{
#ifdef _WIN32
    // "C:\..." (or with '/'), or a share's "\\server\..."
    const bool Drive = Path.size() >= 3 && ((Path[0] | 0x20) >= 'a' && (Path[0] | 0x20) <= 'z') && Path[1] == ':' &&
                       (Path[2] == '\\' || Path[2] == '/');
    return Drive || Path.starts_with("\\\\");
#else
    return Path.starts_with('/');
#endif
}

} // namespace

std::string TRecentFiles::DefaultPath()
{
    const std::string Settings = TConfig::DefaultPath();
    return Settings.empty() ? std::string() : Settings.substr(0, Settings.rfind('/') + 1) + "recent";
}

void TRecentFiles::Load(const std::string& Path)
{
    FileName = Path;
    Files.clear();
    // Save never writes more than MaxBytes: a longer file, like a FIFO or a device at the
    // name, is not this list and lists nothing.
    std::string Text;
    if (ReadRegularFile(Path, MaxBytes, Text) != TReadStatus::Ok)
        return;
    for (std::size_t Begin = 0, End; Files.size() < MaxCount && (End = Text.find('\0', Begin)) != std::string::npos;
         Begin = End + 1)
        if (IsAbsolute(Text.substr(Begin, End - Begin)))
            Files.push_back(Text.substr(Begin, End - Begin));
}

void TRecentFiles::Add(const std::string& File)
{
    // No such path can be opened, and the list it would make could not be read back.
    if (File.size() >= PATH_MAX)
        return;
    std::erase(Files, File);
    Files.insert(Files.begin(), File);
    if (Files.size() > MaxCount)
        Files.resize(MaxCount);
    Save();
}

void TRecentFiles::Remove(const std::string& File)
{
    if (std::erase(Files, File) != 0)
        Save();
}

std::string TRecentFiles::LastFolder() const
{
    return Files.empty() ? std::string() : Files.front().substr(0, std::max<std::size_t>(Files.front().rfind('/'), 1));
}

bool TRecentFiles::Save() const
{
    if (FileName.empty())
        return false;
    // The settings' folder and those above it, private like the settings; existing ones stay.
    std::string Ignored;
    MakeFolders(FolderPart(FileName), 0700, Ignored);
    TOutputFile Out;
    if (!Out.Create(FileName))
        return false;
    for (const std::string& File : Files)
        if (std::fwrite(File.c_str(), 1, File.size() + 1, Out.Handle()) != File.size() + 1)
            return false;
    return Out.Commit(true) == TCommitResult::Ok;
}

} // namespace vorkal
