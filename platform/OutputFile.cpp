#include "platform/OutputFile.h"
#include "platform/SearchedFolders.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorkal {

namespace {

constexpr char TempSuffix[] = ".vkltmp";
constexpr int TempSuffixLength = sizeof(TempSuffix) - 1;
constexpr std::size_t BootTagLength = 8;
// Marks a temporary file as this program's while it is written, with its writer's tag as the
// value: a file that merely has the shape of one (a user's, or one restored under such a
// name) is never taken for a leftover. Removed before the file gets its final name.
constexpr char WriterMark[] = "user.vorkal.writer";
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

// The writer's tag ("PID-BOOT") of a hidden temporary file of this folder left by a writer
// that is gone: one of an earlier boot, or one whose process no longer exists; empty for a
// live writer's and for any name without a writer's tag (or of another program).
std::string GoneWriterOf(const std::string& Name)
{
    // From the end: ".vkltmp", ".XXXXXX", then ".PID-BOOT"; what is before is the final name.
    if (Name.size() < DecorationLength - 10 || Name[0] != '.' || !Name.ends_with(TempSuffix))
        return {};
    const std::size_t TagEnd = Name.size() - TempSuffixLength - 7;
    if (Name[TagEnd] != '.')
        return {};
    const std::size_t TagStart = Name.rfind('.', TagEnd - 1) + 1;
    const std::string Tag = Name.substr(TagStart, TagEnd - TagStart);
    const std::size_t Dash = Tag.find('-');
    if (TagStart < 2 || Dash == std::string::npos || Dash == 0 || Dash > 10 || Tag.size() - Dash - 1 != BootTagLength ||
        Tag.find_first_not_of("0123456789") != Dash ||
        Tag.find_first_not_of("0123456789abcdef", Dash + 1) != std::string::npos)
        return {};
    if (Tag.compare(Dash + 1, BootTagLength, BootTag()) != 0)
        return Tag;
    const long long Pid = std::stoll(Tag.substr(0, Dash));
    return Pid > 0 && Pid <= INT_MAX && kill(pid_t(Pid), 0) != 0 && errno == ESRCH ? Tag : std::string();
}

// Whether the open file bears this program's mark for the writer Tag.
bool MarkedBy(int Fd, const std::string& Tag)
{
    char Value[32];
    const ssize_t Length = fgetxattr(Fd, WriterMark, Value, sizeof Value);
    return Length >= 0 && Tag.compare(0, std::string::npos, Value, std::size_t(Length)) == 0;
}

// Removes the temporary files of Folder whose writer is gone: a writer killed outright never
// removed its own. Each writer also holds a lock on its file while it writes, so that one of
// another pid namespace or another host, which the tag cannot tell, is never taken for gone.
// Only a file that bears the writer's mark is removed: where the file system keeps no mark,
// leftovers stay.
void RemoveLeftovers(const TFolder& Folder)
{
    std::vector<std::string> Names;
    if (BootTag().empty() || !FirstSearchThisRun(Folder) || !Folder.List(Names))
        return;
    for (const std::string& Name : Names) {
        const std::string Writer = GoneWriterOf(Name);
        if (Writer.empty())
            continue;
        const int Fd = Folder.OpenFile(Name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (Fd < 0)
            continue;
        struct stat St;
        if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && MarkedBy(Fd, Writer) && flock(Fd, LOCK_EX | LOCK_NB) == 0)
            Folder.Unlink(Name);
        close(Fd);
    }
}

// Six characters for a temporary name that no other writer is likely to pick.
std::string RandomPart()
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> Counter{0};
    std::uint64_t Bits = 0;
    if (getrandom(&Bits, sizeof Bits, GRND_NONBLOCK) != sizeof Bits) {
        timespec Now{};
        clock_gettime(CLOCK_MONOTONIC, &Now);
        Bits = std::uint64_t(Now.tv_nsec) * 0x9E3779B97F4A7C15u ^ std::uint64_t(getpid()) << 32;
    }
    Bits += Counter++ * 0xBF58476D1CE4E5B9u;
    std::string Part(6, 'x');
    for (char& c : Part) {
        c = Letters[Bits % 62];
        Bits /= 62;
    }
    return Part;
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

} // namespace

bool TOutputFile::Create(TFolder InFolder, const std::string& Name)
{
    Discard();
    ErrorCode = 0;
    if (!InFolder.IsOpen())
        return Fail(EBADF);
    if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos)
        return Fail(EISDIR);
    // The temporary's name is cut to fit, the final one would fail only at the rename.
    if (NameLength(Name) > NameMax)
        return Fail(ENAMETOOLONG);
    RemoveLeftovers(InFolder);
    std::string Base = Name;
    // A final name near the length limit must still leave room for the decorations.
    const std::size_t MaxBase = NAME_MAX - DecorationLength;
    if (Base.size() > MaxBase)
        Base.resize(MaxBase);
    std::string Writer; // names the writer, so that a later run can tell a leftover from a live file
    if (!BootTag().empty())
        Writer.append(".").append(std::to_string(getpid())).append("-").append(BootTag());

    std::string Temporary;
    int Fd = -1;
    for (int Attempt = 0; Fd < 0 && Attempt < 100; ++Attempt) {
        Temporary = "." + Base + Writer + "." + RandomPart() + TempSuffix;
        Fd = InFolder.CreatePrivate(Temporary);
        if (Fd < 0 && errno != EEXIST)
            return Fail(errno);
    }
    if (Fd < 0)
        return Fail(EEXIST);
    // Held until the file is closed, even by a process killed outright: see RemoveLeftovers.
    flock(Fd, LOCK_EX | LOCK_NB);
    if (!Writer.empty())
        fsetxattr(Fd, WriterMark, Writer.data() + 1, Writer.size() - 1, 0); // best effort: see RemoveLeftovers
    File = fdopen(Fd, "wb");
    if (!File) {
        const int Code = errno;
        close(Fd);
        InFolder.Unlink(Temporary);
        return Fail(Code);
    }
    Folder = std::move(InFolder);
    CreatedMode = 0666 & ~CurrentUmask();
    FinalName = Name;
    TempName = std::move(Temporary);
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
    // The finished file is no temporary of ours, whatever its name; before the mode, which
    // may take away the write permission that removing the mark needs.
    fremovexattr(Fd, WriterMark);
    // The file stayed private while it was written; it gets its final bits only now.
    unsigned Mode = CreatedMode;
    const std::optional<TFileInfo> Old = Overwrite ? Folder.Info(FinalName) : std::nullopt;
    const bool Replacing = Old.has_value();
    if (AttributesKept) {
        Mode = Kept.Mode & 0777;
        // Before the mode: a change of owner clears set-id bits. Only root may give a file away,
        // and a file system without owners refuses: the file then stays the writer's.
        if (Code == 0 && fchown(Fd, Kept.Owner, Kept.Group) != 0 && errno != EPERM)
            Code = errno;
        const timespec Times[2] = {{Kept.Accessed / 1000000000, Kept.Accessed % 1000000000},
                                   {Kept.Modified / 1000000000, Kept.Modified % 1000000000}};
        if (Code == 0)
            futimens(Fd, Times); // best effort: a time the file system cannot hold loses no data
    } else if (Replacing && Old->IsRegular()) {
        Mode = Old->Mode & 0777;
    }
    if (Code == 0 && fchmod(Fd, Mode) != 0)
        Code = errno;
    // The rename must not reach the disk before the bytes it puts in the old file's place.
    const bool Sync = Replacing || AlwaysSync;
    if (Code == 0 && Sync && fsync(Fd) != 0)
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
            Code = Folder.Rename(TempName, FinalName, true) ? 0 : errno;
            TempLeft = Code != 0;
        } else if (Folder.Rename(TempName, FinalName, false)) {
            TempLeft = false;
        } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            Code = errno;
        } else if (Folder.Link(TempName, FinalName)) {
            // The file system cannot rename without replacing; a new hard link never replaces.
        } else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            Code = errno;
        } else if (Folder.Info(FinalName)) {
            Code = EEXIST; // nor has it hard links: between this check and the rename a window stays open
        } else {
            Code = Folder.Rename(TempName, FinalName, true) ? 0 : errno;
            TempLeft = Code != 0;
        }
    }

    if (TempLeft)
        Folder.Unlink(TempName);
    if (Code == 0 && Sync)
        Folder.Sync();
    ErrorCode = Code;
    TempName.clear();
    FinalName.clear();
    Folder.Close();
    AttributesKept = false;
    if (Code == 0)
        return TCommitResult::Ok;
    return Code == EEXIST && !Overwrite ? TCommitResult::Exists : TCommitResult::WriteError;
}

bool TOutputFile::Exists(const std::string& Path)
{
    struct stat St;
    return lstat(Path.c_str(), &St) == 0;
}

} // namespace vorkal
