#include "process/OutputFile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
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
    std::string Base = FinalPath.substr(BaseStart);
    // A final name near the length limit must still leave room for the decorations.
    const std::size_t MaxBase = NAME_MAX - (1 + 7 + TempSuffixLength);
    if (Base.size() > MaxBase)
        Base.resize(MaxBase);
    std::string Template = FinalPath.substr(0, BaseStart) + "." + Base + ".XXXXXX" + TempSuffix;

    const int Fd = mkostemps(Template.data(), TempSuffixLength, O_CLOEXEC);
    if (Fd < 0)
        return Fail(errno);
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
