#include "platform/OutputFile.h"
#include "platform/SearchedFolders.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WinFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <windows.h>

namespace vorkal {

namespace {

constexpr char TempSuffix[] = ".vkltmp";
constexpr std::size_t TempSuffixLength = sizeof(TempSuffix) - 1;
// ".NAME.PID.XXXXXX.vkltmp": the decorations around NAME, at their longest.
constexpr std::size_t DecorationLength = 1 + 1 + 10 + 7 + TempSuffixLength;

// Whether Name has the shape of a temporary file of ours: ".NAME.PID.XXXXXX.vkltmp".
bool ShapedAsTemporary(const std::string& Name)
{
    if (Name.size() < DecorationLength - 8 || Name[0] != '.' || !Name.ends_with(TempSuffix))
        return false;
    const std::size_t RandomStart = Name.size() - TempSuffixLength - 6;
    if (Name[RandomStart - 1] != '.')
        return false;
    const std::size_t PidStart = Name.rfind('.', RandomStart - 2) + 1;
    return PidStart >= 2 && PidStart < RandomStart - 1 &&
           Name.find_first_not_of("0123456789", PidStart) == RandomStart - 1;
}

// Whether Name in Folder still bears the temporary attribute that CreatePrivate gives and
// Commit takes away: a file that merely has a temporary's name (a user's, or one restored
// under such a name) is never taken for a leftover. A file system that keeps no such
// attribute keeps its leftovers.
bool MarkedTemporary(const TFolder& Folder, const std::string& Name)
{
    const int Fd = Folder.OpenFile(Name, _O_RDONLY);
    if (Fd < 0)
        return false;
    BY_HANDLE_FILE_INFORMATION Data;
    const bool Marked = GetFileInformationByHandle(HandleOf(Fd), &Data) &&
                        (Data.dwFileAttributes & (FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_DIRECTORY |
                                                  FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_TEMPORARY;
    _close(Fd);
    return Marked;
}

// Removes the temporary files of Folder whose writer is gone. A writer holds its file open
// without FILE_SHARE_DELETE until it commits or discards it, so the removal of a live one
// fails; the system closes the file of a writer killed outright, which is then removed.
void RemoveLeftovers(const TFolder& Folder)
{
    std::vector<std::string> Names;
    if (!FirstSearchThisRun(Folder) || !Folder.List(Names))
        return;
    for (const std::string& Name : Names)
        if (ShapedAsTemporary(Name) && MarkedTemporary(Folder, Name))
            Folder.Unlink(Name);
}

std::string RandomPart()
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> Counter{0};
    LARGE_INTEGER Now;
    QueryPerformanceCounter(&Now);
    std::uint64_t Bits = std::uint64_t(Now.QuadPart) * 0x9E3779B97F4A7C15u ^ std::uint64_t(GetCurrentProcessId()) << 32;
    Bits += Counter++ * 0xBF58476D1CE4E5B9u;
    std::string Part(6, 'x');
    for (char& c : Part) {
        c = Letters[Bits % 62];
        Bits /= 62;
    }
    return Part;
}

FILETIME FileTimeOf(std::int64_t Nanoseconds)
{
    const std::uint64_t Ticks = std::uint64_t(Nanoseconds / 100 + 116444736000000000LL);
    return FILETIME{DWORD(Ticks), DWORD(Ticks >> 32)};
}

} // namespace

bool TOutputFile::Create(TFolder InFolder, const std::string& Name)
{
    Discard();
    ErrorCode = 0;
    if (!InFolder.IsOpen())
        return Fail(EBADF);
    if (Name.empty() || Name == "." || Name == ".." || Name.find_first_of("/\\:") != std::string::npos)
        return Fail(EISDIR);
    // The temporary's name is cut to fit, the final one would fail only at the rename.
    if (NameLength(Name) > NameMax)
        return Fail(ENAMETOOLONG);
    RemoveLeftovers(InFolder);
    std::string Base = Name;
    // UTF-8 bytes are counted against the limit in UTF-16 units, which is safe.
    if (Base.size() > NameMax - DecorationLength)
        Base.resize(NameMax - DecorationLength);
    const std::string Writer = std::string(1, '.').append(std::to_string(GetCurrentProcessId()));

    std::string Temporary;
    int Fd = -1;
    for (int Attempt = 0; Fd < 0 && Attempt < 100; ++Attempt) {
        Temporary.assign(1, '.').append(Base).append(Writer).append(1, '.').append(RandomPart()).append(TempSuffix);
        Fd = InFolder.CreatePrivate(Temporary);
        if (Fd < 0 && errno != EEXIST)
            return Fail(errno);
    }
    if (Fd < 0)
        return Fail(EEXIST);
    File = _fdopen(Fd, "wb");
    if (!File) {
        const int Code = errno;
        _close(Fd);
        InFolder.Unlink(Temporary);
        return Fail(Code);
    }
    Folder = std::move(InFolder);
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
        Code = EIO;
    const HANDLE Handle = HandleOf(_fileno(File));
    const std::optional<TFileInfo> Old = Overwrite ? Folder.Info(FinalName) : std::nullopt;
    const bool Replacing = Old.has_value();
    // The times are kept; the read-only attribute is not: a read-only output could be neither
    // replaced nor removed later, which a file of its own is on other systems.
    if (AttributesKept && Code == 0 && Handle) {
        const FILETIME Accessed = FileTimeOf(Kept.Accessed), Modified = FileTimeOf(Kept.Modified);
        SetFileTime(Handle, nullptr, &Accessed, &Modified); // best effort, as elsewhere
    }
    // The finished file is no temporary of ours, whatever its name (times of 0 stay as they are).
    FILE_BASIC_INFO Plain{};
    Plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (Code == 0 && Handle)
        SetFileInformationByHandle(Handle, FileBasicInfo, &Plain, sizeof Plain); // best effort: see RemoveLeftovers
    const bool Sync = Replacing || AlwaysSync;
    if (Code == 0 && Sync && Handle && !FlushFileBuffers(Handle))
        Code = ErrnoOf(GetLastError());
    if (std::fclose(File) != 0 && Code == 0)
        Code = errno;
    File = nullptr;

    bool TempLeft = true;
    if (Code == 0) {
        if (Folder.Rename(TempName, FinalName, Overwrite))
            TempLeft = false;
        else
            Code = errno;
    }
    if (TempLeft)
        Folder.Unlink(TempName);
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
    return GetFileAttributesW(SystemPath(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace vorkal
