#include "platform/ViewFolder.h"
#include "platform/FolderTree.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <vector>

namespace vorkal {

namespace {

const char* const Folder = "vorkal";
const char* const Prefix = "view-";

} // namespace

std::string MakeViewFolder(const std::string& CacheHome, int& Error)
{
    Error = 0;
    if (CacheHome.empty()) {
        Error = ENOENT;
        return {};
    }
    // The cache home itself may not exist yet, and may be a link the user made; both levels
    // are private, as the files are.
    if (mkdir(CacheHome.c_str(), 0700) != 0 && errno != EEXIST) {
        Error = errno;
        return {};
    }
    const TFd Cache(open(CacheHome.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!Cache || (mkdirat(Cache.Get(), Folder, 0700) != 0 && errno != EEXIST)) {
        Error = errno;
        return {};
    }
    const TFd Home = OpenPrivateFolderAt(Cache.Get(), Folder);
    if (!Home) {
        Error = errno;
        return {};
    }
    // The name is made here rather than by mkdtemp, which would look the folder up again by path.
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        unsigned char Random[6];
        if (getrandom(Random, sizeof Random, 0) != ssize_t(sizeof Random)) {
            Error = errno == 0 ? EIO : errno;
            return {};
        }
        std::string Name = Prefix;
        for (const unsigned char Byte : Random)
            Name += Letters[Byte % (sizeof Letters - 1)];
        if (mkdirat(Home.Get(), Name.c_str(), 0700) == 0)
            return CacheHome + "/" + Folder + "/" + Name;
        if (errno != EEXIST) {
            Error = errno;
            return {};
        }
    }
    Error = EEXIST;
    return {};
}

void RemoveViewFolders(const std::string& CacheHome, std::time_t Before)
{
    if (CacheHome.empty())
        return;
    // A cache folder that is a link, or that another user could change, is not cleaned: what
    // lies there need not be ours.
    const TFd Cache(open(CacheHome.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const TFd Home = Cache ? OpenPrivateFolderAt(Cache.Get(), Folder) : TFd();
    if (!Home)
        return;
    std::vector<std::string> Names;
    ListFolder(Home.Get(), Names);
    for (const std::string& Name : Names) {
        struct stat St;
        // A link named like one of ours is neither followed nor removed.
        if (Name.rfind(Prefix, 0) == 0 && fstatat(Home.Get(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(St.st_mode) && St.st_mtime < Before)
            RemoveTreeAt(Home.Get(), Name.c_str());
    }
}

} // namespace vorkal
