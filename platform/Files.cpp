/*
 * Wraps POSIX calls for describing and comparing files, making folders, moving in streams and
 * running a tool. Both InfoOf functions go through FromStat, so a path and an open stream are
 * described by the same fields, and SameFile builds on that. Failures come back as an empty, null
 * or false result; only MakeFolders adds a text.
 */
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorkal {

namespace {

// Seconds and remainder in one number: 2 s and 5 ns give 2000000005.
std::int64_t Nanoseconds(const timespec& Time) { return std::int64_t(Time.tv_sec) * 1000000000 + Time.tv_nsec; }

} // namespace

TFileInfo FromStat(const struct stat& St)
{
    TFileInfo Status;
    Status.Kind = S_ISREG(St.st_mode)    ? TFileInfo::TKind::Regular
                  : S_ISDIR(St.st_mode)  ? TFileInfo::TKind::Folder
                  : S_ISLNK(St.st_mode)  ? TFileInfo::TKind::Link
                  : S_ISFIFO(St.st_mode) ? TFileInfo::TKind::Pipe
                                         : TFileInfo::TKind::Other;
    Status.Size = St.st_size;
    Status.Device = St.st_dev;
    Status.Inode = St.st_ino;
    Status.Links = St.st_nlink;
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky; the file type is
    // already in Kind.
    Status.Mode = St.st_mode & 07777;
    Status.Owner = St.st_uid;
    Status.Group = St.st_gid;
    Status.Accessed = Nanoseconds(St.st_atim);
    Status.Modified = Nanoseconds(St.st_mtim);
    Status.Changed = Nanoseconds(St.st_ctim);
    return Status;
}

std::optional<TFileInfo> InfoOf(const std::string& Path, bool FollowLink)
{
    struct stat St;
    if ((FollowLink ? stat(Path.c_str(), &St) : lstat(Path.c_str(), &St)) != 0)
        return std::nullopt;
    return FromStat(St);
}

std::optional<TFileInfo> InfoOf(std::FILE* Stream)
{
    struct stat St;
    if (fstat(fileno(Stream), &St) != 0)
        return std::nullopt;
    return FromStat(St);
}

bool SameFile(const std::string& A, const std::string& B)
{
    // Equal names count as the same file even if nothing exists there; different names need both
    // files to exist.
    if (A == B)
        return true;
    const auto Sa = InfoOf(A), Sb = InfoOf(B);
    return Sa && Sb && Sa->SameFileAs(*Sb);
}

bool InSystemFolder(const std::string& Path)
{
    // Resolves the folder, not the file, which may not exist yet. A bare name means the current
    // folder, and a folder that cannot be resolved gives false.
    char* Real = realpath(FolderPart(Path).empty() ? "." : FolderPart(Path).c_str(), nullptr);
    const std::string Folder = Real ? Real : "";
    std::free(Real);
    // The added slash keeps /devel from matching /dev, while /dev/shm does.
    for (const std::string Top : {"/dev", "/proc"})
        if (Folder == Top || Folder.starts_with(Top + "/"))
            return true;
    return false;
}

bool MakeFolders(const std::string& Folder, unsigned Mode, std::string& Error)
{
    // Starts at 1 to pass over a leading slash: /a/b makes /a, then /a/b. A part ending in a
    // slash, from a doubled or trailing one, is skipped.
    for (std::size_t Slash = 1;; ++Slash) {
        Slash = Folder.find('/', Slash);
        const std::string Part = Folder.substr(0, Slash);
        if (!Part.empty() && Part.back() != '/' && mkdir(Part.c_str(), Mode) != 0 && errno != EEXIST) {
            Error = "Cannot create " + Part + ": " + std::strerror(errno);
            return false;
        }
        if (Slash == std::string::npos)
            return true;
    }
}

bool WritableOrMissing(const std::string& Path) { return access(Path.c_str(), W_OK) == 0 || errno == ENOENT; }

std::FILE* OpenNullOutput() { return std::fopen("/dev/null", "wb"); }

std::int64_t StreamOffset(std::FILE* Stream) { return ftello(Stream); }

bool SeekStream(std::FILE* Stream, std::int64_t Offset, int Whence)
{
    return fseeko(Stream, off_t(Offset), Whence) == 0;
}

// The tool is found through PATH and gets Argument as it stands, with no shell to interpret it.
// The call blocks until the tool ends; neither a failed start nor its exit status is reported.
void RunQuietly(const char* Tool, const std::string& Argument)
{
    const char* const Argv[] = {Tool, Argument.c_str(), nullptr};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t Child;
    if (posix_spawnp(&Child, Tool, &Actions, nullptr, const_cast<char* const*>(Argv), environ) == 0) {
        int Status;
        waitpid(Child, &Status, 0);
    }
    posix_spawn_file_actions_destroy(&Actions);
}

} // namespace vorkal
