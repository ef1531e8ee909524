/*
 * Manages private folders under the cache home and tells whether a file holds expected content.
 * MakeViewFolder and RemoveViewFolders share the home and the name prefix: what the first creates,
 * the second recognises and deletes once it is old enough.
 */
#include "main/ViewFolder.h"
#include "process/Crc32.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace {

const char* const Prefix = "view-";

std::string Home(const std::string& CacheHome) { return CacheHome + "/vorkal"; }

} // namespace

// The size is compared first, so a file of another length is not read at all. The bytes are
// counted again because the file may change after stat.
bool HoldsContent(const std::string& Path, std::int64_t Size, std::uint32_t Crc)
{
    struct stat St;
    if (stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_size != Size)
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> In(std::fopen(Path.c_str(), "rb"), std::fclose);
    if (!In)
        return false;
    TCrc32 Sum;
    std::uint8_t Buffer[1 << 16];
    std::int64_t Total = 0;
    for (std::size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, In.get())) > 0; Total += std::int64_t(Got))
        Sum.Add(Buffer, Got);
    return !std::ferror(In.get()) && Total == Size && Sum.Result() == Crc;
}

// Returns the new folder, such as view- followed by six characters chosen by mkdtemp, or an empty
// string with the errno value in Error.
std::string MakeViewFolder(const std::string& CacheHome, int& Error)
{
    Error = 0;
    if (CacheHome.empty()) {
        Error = ENOENT;
        return {};
    }
    // The cache home itself may not exist yet; both levels are private, as the files are.
    for (const std::string& Folder : {CacheHome, Home(CacheHome)})
        if (mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) {
            Error = errno;
            return {};
        }
    std::string Template = Home(CacheHome) + "/" + Prefix + "XXXXXX";
    if (!mkdtemp(Template.data())) {
        Error = errno;
        return {};
    }
    return Template;
}

// Age is the folder's own modification time, and one equal to Before stays. A missing home gives
// an empty loop.
void RemoveViewFolders(const std::string& CacheHome, std::time_t Before)
{
    if (CacheHome.empty())
        return;
    namespace fs = std::filesystem;
    std::error_code Ignored;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Home(CacheHome), Ignored)) {
        struct stat St;
        const std::string Path = Entry.path().string();
        // lstat: a link named like one of ours is not followed, nor removed.
        if (Entry.path().filename().string().rfind(Prefix, 0) != 0 || lstat(Path.c_str(), &St) != 0 ||
            !S_ISDIR(St.st_mode) || St.st_mtime >= Before)
            continue;
        fs::remove_all(Entry.path(), Ignored);
    }
}
