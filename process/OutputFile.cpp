#include "process/OutputFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

constexpr char TempSuffix[] = ".vkltmp";
constexpr int TempSuffixLength = sizeof(TempSuffix) - 1;
constexpr std::size_t BootTagLength = 8;
// ".NAME.PID-BOOT.XXXXXX.vkltmp": the decorations around NAME, at their longest.
constexpr std::size_t DecorationLength = 1 + 1 + 10 + 1 + BootTagLength + 7 + TempSuffixLength;

// The first digits of this boot's id: with the pid they name the writer of a temporary file.
// Empty when the kernel does not tell it; temporary files are then neither tagged nor removed.
const std::string& BootTag()
{
    static const std::string Tag = [] {
        char Id[BootTagLength + 1] = {};
        std::FILE* F = std::fopen("/proc/sys/kernel/random/boot_id", "re");
        const bool Read = F && std::fread(Id, 1, BootTagLength, F) == BootTagLength;
        if (F)
            std::fclose(F);
        return Read ? std::string(Id) : std::string();
    }();
    return Tag;
}

// Whether a hidden temporary file of this folder was left by a writer that is gone: one of an
// earlier boot, or one whose process no longer exists. A file without a writer's tag (or of
// another program) is never taken for one.
bool LeftByGoneWriter(const std::string& Name)
{
    // From the end: ".vkltmp", ".XXXXXX", then ".PID-BOOT"; what is before is the final name.
    if (Name.size() < DecorationLength - 10 || Name[0] != '.' || !Name.ends_with(TempSuffix))
        return false;
    const std::size_t TagEnd = Name.size() - TempSuffixLength - 7;
    if (Name[TagEnd] != '.')
        return false;
    const std::size_t TagStart = Name.rfind('.', TagEnd - 1) + 1;
    const std::string Tag = Name.substr(TagStart, TagEnd - TagStart);
    const std::size_t Dash = Tag.find('-');
    if (TagStart < 2 || Dash == std::string::npos || Dash == 0 || Dash > 10 || Tag.size() - Dash - 1 != BootTagLength ||
        Tag.find_first_not_of("0123456789") != Dash ||
        Tag.find_first_not_of("0123456789abcdef", Dash + 1) != std::string::npos)
        return false;
    if (Tag.compare(Dash + 1, BootTagLength, BootTag()) != 0)
        return true;
    const long long Pid = std::stoll(Tag.substr(0, Dash));
    return Pid > 0 && Pid <= INT_MAX && kill(pid_t(Pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files of Folder whose writer is gone: a writer killed outright never
// removed its own. Each writer also holds a lock on its file while it writes, so that one of
// another pid namespace or another host, which the tag cannot tell, is never taken for gone.
void RemoveLeftovers(const std::string& Folder)
{
    if (BootTag().empty())
        return;
    DIR* Dir = opendir(Folder.empty() ? "." : Folder.c_str());
    if (!Dir)
        return;
    const int DirFd = dirfd(Dir);
    while (const dirent* Entry = readdir(Dir)) {
        if (!LeftByGoneWriter(Entry->d_name))
            continue;
        const int Fd = openat(DirFd, Entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (Fd < 0)
            continue;
        struct stat St;
        if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && flock(Fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(DirFd, Entry->d_name, 0);
        close(Fd);
    }
    closedir(Dir);
}

// Reading the umask through umask() means setting it for a moment, which a second thread
// creating a file at that moment would see; the kernel also reports it read-only.
mode_t CurrentUmask()
{
    if (std::FILE* Status = std::fopen("/proc/self/status", "re")) {
        char Line[256];
        unsigned Mask = 0;
        bool Found = false;
        while (!Found && std::fgets(Line, sizeof Line, Status))
            Found = std::sscanf(Line, "Umask: %o", &Mask) == 1;
        std::fclose(Status);
        if (Found)
            return static_cast<mode_t>(Mask);
    }
    const mode_t Mask = umask(022);
    umask(Mask);
    return Mask;
}

// Makes a finished rename survive a crash; a failure here loses nothing already written.
void SyncFolderOf(const std::string& Path)
{
    const std::size_t Slash = Path.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "." : Path.substr(0, Slash + 1);
    const int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
        fsync(Fd);
        close(Fd);
    }
}

int RenameNoReplace(const char* From, const char* To)
{
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

bool TOutputFile::Fail(int Code)
{
    ErrorCode = Code;
    return false;
}

bool TOutputFile::Create(const std::string& FinalPath)
{
    Discard();
    ErrorCode = 0;
    if (FinalPath.empty() || FinalPath.back() == '/')
        return Fail(EISDIR);

    const std::size_t Slash = FinalPath.rfind('/');
    const std::size_t BaseStart = Slash == std::string::npos ? 0 : Slash + 1;
    const std::string Folder = FinalPath.substr(0, BaseStart);
    RemoveLeftovers(Folder);
    std::string Base = FinalPath.substr(BaseStart);
    // A final name near the length limit must still leave room for the decorations.
    const std::size_t MaxBase = NAME_MAX - DecorationLength;
    if (Base.size() > MaxBase)
        Base.resize(MaxBase);
    std::string Writer; // names the writer, so that a later run can tell a leftover from a live file
    if (!BootTag().empty())
        Writer.append(".").append(std::to_string(getpid())).append("-").append(BootTag());
    std::string Template = Folder + "." + Base + Writer + ".XXXXXX" + TempSuffix;

    const int Fd = mkostemps(Template.data(), TempSuffixLength, O_CLOEXEC);
    if (Fd < 0)
        return Fail(errno);
    // Held until the file is closed, even by a process killed outright: see RemoveLeftovers.
    flock(Fd, LOCK_EX | LOCK_NB);
    // mkstemp creates the file private (0600); outputs get what a plain fopen would give them.
    if (fchmod(Fd, 0666 & ~CurrentUmask()) != 0) {
        const int Code = errno;
        close(Fd);
        unlink(Template.c_str());
        return Fail(Code);
    }
    File = fdopen(Fd, "wb");
    if (!File) {
        const int Code = errno;
        close(Fd);
        unlink(Template.c_str());
        return Fail(Code);
    }
    FinalName = FinalPath;
    TempName = std::move(Template);
    return true;
}

TCommitResult TOutputFile::Commit(bool Overwrite)
{
    if (!File) {
        ErrorCode = EBADF;
        return TCommitResult::WriteError;
    }

    int Code = 0;
    if (std::fflush(File) != 0)
        Code = errno ? errno : EIO;
    else if (std::ferror(File))
        Code = EIO; // an earlier write failed and its errno is long gone
    const int Fd = fileno(File);
    if (Code == 0 && AttributesKept) {
        // Best effort, as for the replaced file's bits below: the owner may differ.
        fchmod(Fd, KeptMode & 0777);
        const timespec Times[2] = {{0, UTIME_OMIT}, KeptTime};
        futimens(Fd, Times);
    } else if (Code == 0 && Overwrite) {
        struct stat Old;
        if (stat(FinalName.c_str(), &Old) == 0 && S_ISREG(Old.st_mode))
            fchmod(Fd, Old.st_mode & 0777); // best effort: the owner may differ
    }
    if (Code == 0 && fsync(Fd) != 0)
        Code = errno;
    // Some file systems report write errors only when the file is closed.
    if (std::fclose(File) != 0 && Code == 0)
        Code = errno;
    File = nullptr;

    // Code stays 0 only when the bytes are under the final name; the temporary name is left
    // behind by a failure and by a hard link, and removed below in both cases.
    bool TempLeft = true;
    if (Code == 0) {
        if (Overwrite) {
            Code = std::rename(TempName.c_str(), FinalName.c_str()) == 0 ? 0 : errno;
            TempLeft = Code != 0;
        } else if (RenameNoReplace(TempName.c_str(), FinalName.c_str()) == 0) {
            TempLeft = false;
        } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            Code = errno;
        } else if (link(TempName.c_str(), FinalName.c_str()) == 0) {
            // The file system cannot rename without replacing; a new hard link never replaces.
        } else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            Code = errno;
        } else if (Exists(FinalName)) {
            Code = EEXIST; // nor has it hard links: between this check and the rename a window stays open
        } else {
            Code = std::rename(TempName.c_str(), FinalName.c_str()) == 0 ? 0 : errno;
            TempLeft = Code != 0;
        }
    }

    if (TempLeft)
        unlink(TempName.c_str());
    if (Code == 0)
        SyncFolderOf(FinalName);
    ErrorCode = Code;
    TempName.clear();
    FinalName.clear();
    AttributesKept = false;
    if (Code == 0)
        return TCommitResult::Ok;
    return Code == EEXIST && !Overwrite ? TCommitResult::Exists : TCommitResult::WriteError;
}

void TOutputFile::KeepAttributes(mode_t Mode, const timespec& ModTime)
{
    AttributesKept = true;
    KeptMode = Mode;
    KeptTime = ModTime;
}

void TOutputFile::Discard()
{
    if (File) {
        std::fclose(File);
        File = nullptr;
    }
    if (!TempName.empty()) {
        unlink(TempName.c_str());
        TempName.clear();
    }
    FinalName.clear();
    AttributesKept = false;
}

std::string TOutputFile::ErrorText() const
{
    return ErrorCode ? std::generic_category().message(ErrorCode) : std::string();
}

bool TOutputFile::Exists(const std::string& Path)
{
    struct stat St;
    return lstat(Path.c_str(), &St) == 0;
}
