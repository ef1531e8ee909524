#include "platform/FolderTree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vorkal {

TFd::~TFd()
{
    if (Fd >= 0)
        close(Fd);
}

TFd& TFd::operator=(TFd&& Other) noexcept
{
    if (this != &Other) {
        if (Fd >= 0)
            close(Fd);
        Fd = Other.Release();
    }
    return *this;
}

int TFd::Release()
{
    const int Old = Fd;
    Fd = -1;
    return Old;
}

namespace {

TFd OpenFolderAt(int Parent, const char* Name)
{
    return TFd(openat(Parent, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
}

// Empties the folder open as Folder of what lies on the mount of Top; true when it is empty.
bool EmptyFolder(int Folder, int Top)
{
    bool Empty = true;
    // Names are taken first: removing entries while a listing runs may make it skip others.
    std::vector<std::string> Names;
    ListFolder(Folder, Names);
    for (const std::string& Name : Names) {
        struct stat St;
        if (fstatat(Folder, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) {
            Empty = false;
            continue;
        }
        if (!S_ISDIR(St.st_mode)) {
            // unlinkat never follows a link, and refuses a folder swapped in since.
            Empty = unlinkat(Folder, Name.c_str(), 0) == 0 && Empty;
            continue;
        }
        // Opened without following a link swapped in since; a mount point is left as it is.
        const TFd Sub = OpenFolderAt(Folder, Name.c_str());
        Empty = Sub && OnSameMount(Sub.Get(), Top) && EmptyFolder(Sub.Get(), Top) &&
                unlinkat(Folder, Name.c_str(), AT_REMOVEDIR) == 0 && Empty;
    }
    return Empty;
}

} // namespace

TFd OpenPrivateFolderAt(int Parent, const char* Name)
{
    TFd Folder = OpenFolderAt(Parent, Name);
    struct stat St;
    if (!Folder || fstat(Folder.Get(), &St) != 0)
        return {};
    if (St.st_uid != geteuid() || (St.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return {};
    }
    return Folder;
}

bool ListFolder(int Folder, std::vector<std::string>& Names)
{
    Names.clear();
    // A listing of its own: Folder may be a path descriptor, or one read before.
    const int Readable = openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Readable < 0)
        return false;
    DIR* Dir = fdopendir(Readable);
    if (!Dir) {
        const int Code = errno;
        close(Readable);
        errno = Code;
        return false;
    }
    errno = 0;
    while (const dirent* Entry = readdir(Dir)) {
        if (std::string_view(Entry->d_name) != "." && std::string_view(Entry->d_name) != "..")
            Names.emplace_back(Entry->d_name);
        errno = 0;
    }
    const int Code = errno;
    closedir(Dir);
    errno = Code;
    return Code == 0;
}

bool OnSameMount(int A, int B)
{
    // A bind mount of a folder of the same file system has the same device: the mount's own
    // identity tells it apart.
    struct statx Sa, Sb;
    const unsigned Mask = STATX_MNT_ID;
    if (statx(A, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, Mask, &Sa) != 0 ||
        statx(B, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, Mask, &Sb) != 0)
        return false;
    if (Sa.stx_dev_major != Sb.stx_dev_major || Sa.stx_dev_minor != Sb.stx_dev_minor)
        return false;
    // Kernels before 5.8 give no mount id; the device alone must do there.
    return (Sa.stx_mask & Sb.stx_mask & STATX_MNT_ID) == 0 || Sa.stx_mnt_id == Sb.stx_mnt_id;
}

bool RemoveTreeAt(int Parent, const char* Name)
{
    const TFd Top = OpenFolderAt(Parent, Name);
    return Top && OnSameMount(Top.Get(), Parent) && EmptyFolder(Top.Get(), Top.Get()) &&
           unlinkat(Parent, Name, AT_REMOVEDIR) == 0;
}

} // namespace vorkal
