/*
 * Keeps a folder as one O_PATH descriptor, looked up a single time, and runs the file operations
 * on names relative to it through the *at system calls. The descriptor is the whole state of an
 * object: -1 means closed, and a single object owns it, handing it on by move or asking the system
 * for a second one. Open or OpenInside has to succeed before names in the folder can be used.
 * Reading the folder's entries or syncing it needs a readable descriptor, opened afresh through
 * the held one.
 */
#include "platform/Folder.h"
#include "platform/FolderSeam.h"
#include "platform/FolderTree.h"
#include "platform/PosixFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorkal {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

std::function<void(const std::string& Path)> AfterFolderOpenForTests;

TFolder& TFolder::operator=(TFolder&& Other) noexcept
{
    // Moving a folder onto itself would otherwise close its descriptor and leave it at -1.
    if (this != &Other) {
        Close();
        Fd = Other.Fd;
        Other.Fd = -1;
    }
    return *this;
}

bool TFolder::IsOpen() const { return Fd >= 0; }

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
    if (AfterFolderOpenForTests)
        AfterFolderOpenForTests(Path);
    return true;
}

bool TFolder::OpenInside(const TFolder& Parent, const std::string& Name)
{
    const int New = openat(Parent.Fd, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (New < 0)
        return false;
    // Closed only now: a failed lookup leaves this folder as it was, and Parent may be this same
    // object.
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

std::FILE* TFolder::OpenRegular(const std::string& Name, bool FollowLink, TFileInfo& Opened, bool& NotRegular) const
{
    NotRegular = false;
    const int File = OpenFile(Name, O_RDONLY | O_NONBLOCK | O_NOCTTY, FollowLink);
    if (File < 0)
        return nullptr;
    struct stat St;
    if (fstat(File, &St) != 0 || !S_ISREG(St.st_mode)) {
        close(File);
        NotRegular = true;
        return nullptr;
    }
    Opened = FromStat(St);
    // Nonblocking mode served only the open and is cleared for the reads. Once fdopen succeeds the
    // stream owns the descriptor, and fclose closes it.
    std::FILE* Stream = fcntl(File, F_SETFL, fcntl(File, F_GETFL) & ~O_NONBLOCK) == 0 ? fdopen(File, "rb") : nullptr;
    if (!Stream) {
        const int Code = errno;
        close(File);
        errno = Code;
    }
    return Stream;
}

std::optional<TFileInfo> TFolder::Info(const std::string& Name, bool FollowLink) const
{
    struct stat St;
    if (fstatat(Fd, Name.c_str(), &St, FollowLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FromStat(St);
}

std::optional<TFileInfo> TFolder::InfoSelf() const
{
    struct stat St;
    if (fstat(Fd, &St) != 0)
        return std::nullopt;
    return FromStat(St);
}

std::int64_t TFolder::FreeBytes() const
{
    struct statvfs Fs;
    if (fstatvfs(Fd, &Fs) != 0)
        return INT64_MAX;
    const auto Blocks = std::uint64_t(geteuid() == 0 ? Fs.f_bfree : Fs.f_bavail);
    // Blocks are counted in units of f_frsize: 1000 free blocks of 4096 bytes give 4096000. The
    // cap keeps the cast from turning negative.
    return std::int64_t(std::min<std::uint64_t>(Blocks * Fs.f_frsize, INT64_MAX));
}

bool TFolder::Rename(const std::string& From, const std::string& To, bool Replace) const
{
    if (Replace)
        return renameat(Fd, From.c_str(), Fd, To.c_str()) == 0;
#ifdef SYS_renameat2
    // The kernel checks and renames in one step, failing with EEXIST when To is taken.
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
    // The slash stays, so "/x" gives "/" and not "", which Open would take for the working folder.
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

std::string NamePart(const std::string& Path)
{
    const std::size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

} // namespace vorkal
