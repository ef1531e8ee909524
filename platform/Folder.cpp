#include "platform/Folder.h"
#include "platform/FolderTree.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorkal {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

std::function<void(const std::string& Path)> TFolder::AfterOpenForTests;

TFolder& TFolder::operator=(TFolder&& Other) noexcept
{
    if (this != &Other) {
        Close();
        Fd = Other.Fd;
        Other.Fd = -1;
    }
    return *this;
}

void TFolder::Close()
{
    if (Fd >= 0)
        close(Fd);
    Fd = -1;
}

bool TFolder::Open(const std::string& Path)
{
    Close();
    Fd = open(Path.empty() ? "." : Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    if (AfterOpenForTests)
        AfterOpenForTests(Path);
    return true;
}

bool TFolder::OpenInside(const TFolder& Parent, const std::string& Name)
{
    const int New = openat(Parent.Fd, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (New < 0)
        return false;
    Close();
    Fd = New;
    return true;
}

TFolder TFolder::Duplicate() const
{
    TFolder Copy;
    Copy.Fd = Fd < 0 ? (errno = EBADF, -1) : fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    return Copy;
}

int TFolder::OpenFile(const std::string& Name, int Flags, bool FollowLink) const
{
    return openat(Fd, Name.c_str(), Flags | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW));
}

int TFolder::CreatePrivate(const std::string& Name) const
{
    return openat(Fd, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
}

bool TFolder::Stat(const std::string& Name, struct stat& St, bool FollowLink) const
{
    return fstatat(Fd, Name.c_str(), &St, FollowLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool TFolder::StatSelf(struct stat& St) const { return fstat(Fd, &St) == 0; }

bool TFolder::StatFileSystem(struct statvfs& Fs) const { return fstatvfs(Fd, &Fs) == 0; }

bool TFolder::Rename(const std::string& From, const std::string& To, bool Replace) const
{
    if (Replace)
        return renameat(Fd, From.c_str(), Fd, To.c_str()) == 0;
#ifdef SYS_renameat2
    return syscall(SYS_renameat2, Fd, From.c_str(), Fd, To.c_str(), RENAME_NOREPLACE) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

bool TFolder::Link(const std::string& From, const std::string& To) const
{
    return linkat(Fd, From.c_str(), Fd, To.c_str(), 0) == 0;
}

bool TFolder::Unlink(const std::string& Name) const { return unlinkat(Fd, Name.c_str(), 0) == 0; }

void TFolder::Sync() const
{
    // A descriptor of O_PATH cannot be synced itself.
    const int Readable = openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Readable >= 0) {
        fsync(Readable);
        close(Readable);
    }
}

bool TFolder::List(std::vector<std::string>& Names) const { return ListFolder(Fd, Names); }

std::string FolderPart(const std::string& Path)
{
    const std::size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

std::string NamePart(const std::string& Path)
{
    const std::size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

} // namespace vorkal
