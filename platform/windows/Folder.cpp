/*
 * Implements a folder that is held open while files in it are used by name. A TFolder pairs a
 * system handle with Where, the folder's UTF-8 path ending in a separator; operations on names
 * join Where and the name, since these Win32 calls take paths. The open handle keeps the folder
 * from being renamed or removed, so that the path goes on meaning the same folder. Open or
 * OpenInside must therefore succeed first: with Where empty, a name would be looked up in the
 * current folder.
 */
#include "platform/Folder.h"
#include "platform/FolderSeam.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WinFiles.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vorkal {

// Called at the end of a successful TFolder::Open with the path as it was given, when the folder
// is already held; OpenInside does not call it.
std::function<void(const std::string& Path)> AfterFolderOpenForTests;

namespace {

// For files: others may read, write, rename and remove them while they are open here. Folder
// handles leave out the delete part on purpose.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder at Path held open; null with errno when it is none or cannot be opened.
HANDLE OpenFolderHandle(const std::wstring& Path, bool FollowLink)
{
    // Without FILE_SHARE_DELETE no one can rename or remove the folder while this handle is open;
    // paths built on Where depend on that. When FollowLink is false, a junction is opened as
    // itself and then refused, not entered.
    const HANDLE Folder = CreateFileW(
        Path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (FollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (Folder == INVALID_HANDLE_VALUE)
        return FailWithLastError<HANDLE>(nullptr);
    BY_HANDLE_FILE_INFORMATION Data;
    if (!GetFileInformationByHandle(Folder, &Data) || !(Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const bool Link = Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        CloseHandle(Folder);
        errno = Link ? ELOOP : ENOTDIR;
        return nullptr;
    }
    return Folder;
}

// The path the handle leads to now, without the "\\?\" the system puts before it; a path that
// needs the prefix (a share, a long path) keeps it.
std::wstring FinalPath(HANDLE Folder, const std::wstring& Fallback)
{
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        // The result is the length without the final null when the path fits, but the size needed
        // with the null when it does not. Hence the strict comparison below, and another round
        // with the larger buffer.
        const DWORD Length = GetFinalPathNameByHandleW(Folder, Path.data(), DWORD(Path.size()), FILE_NAME_NORMALIZED);
        if (Length == 0)
            return Fallback;
        if (Length < Path.size()) {
            Path.resize(Length);
            break;
        }
        Path.resize(Length);
    }
    // Index 5 is the colon in "\\?\C:\x", which becomes "C:\x". In "\\?\UNC\server" it is the "N",
    // so a share keeps its prefix.
    if (Path.starts_with(L"\\\\?\\") && Path.size() < MAX_PATH && Path.size() > 6 && Path[5] == L':')
        Path.erase(0, 4);
    return Path;
}

// A drive's root already ends in a separator: "C:\" stays as it is, while "C:\a" becomes "C:\a\".
// An empty path stays empty.
std::wstring WithSeparator(std::wstring Path)
{
    if (!Path.empty() && Path.back() != L'\\')
        Path += L'\\';
    return Path;
}

// Where the name part starts: after the last separator, or after a drive's colon.
std::size_t NameStart(const std::string& Path)
{
    // Both separators count, so in "a/b\c" the name is "c". In "C:x", which has none, it starts at
    // 2.
    const std::size_t Separator = Path.find_last_of("/\\");
    if (Separator != std::string::npos)
        return Separator + 1;
    return Path.size() >= 2 && Path[1] == ':' ? 2 : 0;
}

} // namespace

TFolder& TFolder::operator=(TFolder&& Other) noexcept
{
    // Without this test a self-move would close the very handle it is meant to keep. Clearing
    // Other.Handle leaves a single owner to close it.
    if (this != &Other) {
        Close();
        Handle = Other.Handle;
        Where = std::move(Other.Where);
        Other.Handle = nullptr;
    }
    return *this;
}

bool TFolder::IsOpen() const { return Handle != nullptr; }

// May be called again on a closed folder, where it does nothing.
void TFolder::Close()
{
    if (Handle)
        CloseHandle(Handle);
    Handle = nullptr;
    Where.clear();
}

// The folder held before is closed first, so after a failure this object is closed. An empty Path
// means the current folder.
bool TFolder::Open(const std::string& Path)
{
    Close();
    const std::wstring Given = SystemPath(Path.empty() ? "." : Path);
    std::wstring Full(MAX_PATH, L'\0');
    // Made absolute, so that a later change of the current folder does not matter.
    const DWORD Length = GetFullPathNameW(Given.c_str(), DWORD(Full.size()), Full.data(), nullptr);
    if (Length >= Full.size()) {
        Full.resize(Length);
        GetFullPathNameW(Given.c_str(), DWORD(Full.size()), Full.data(), nullptr);
    }
    // After a second call Length counts the final null. A path of 300 characters first returns
    // 301, the buffer grows to 301, and the cut at size - 1 leaves 300.
    Full.resize(Length < Full.size() ? Length : Full.size() - 1);
    if (Length == 0)
        return FailWithLastError(false);
    // A link is followed here, at the top; FinalPath then gives the place it led to, so later
    // names do not pass through the link again.
    Handle = OpenFolderHandle(Full, true);
    if (!Handle)
        return false;
    Where = Utf8(WithSeparator(FinalPath(Handle, Full)));
    if (AfterFolderOpenForTests)
        AfterFolderOpenForTests(Path);
    return true;
}

// A link is refused, unlike in Open. The new folder is opened before the old one is closed, so a
// failure leaves this object unchanged, and Parent may be this same object.
bool TFolder::OpenInside(const TFolder& Parent, const std::string& Name)
{
    const std::wstring Path = Wide(Parent.Where + Name);
    const HANDLE New = OpenFolderHandle(Path, false);
    if (!New)
        return false;
    Close();
    Handle = New;
    Where = Utf8(WithSeparator(Path));
    return true;
}

// The copy has a handle of its own, and either folder can be closed without the other. On failure
// the copy is closed and errno holds the reason, so callers need to test IsOpen.
TFolder TFolder::Duplicate() const
{
    TFolder Copy;
    HANDLE Second = nullptr;
    if (!Handle)
        errno = EBADF;
    else if (!DuplicateHandle(GetCurrentProcess(), Handle, GetCurrentProcess(), &Second, 0, FALSE,
                              DUPLICATE_SAME_ACCESS))
        FailWithLastError(false);
    else {
        Copy.Handle = Second;
        Copy.Where = Where;
    }
    return Copy;
}

// Translates the C runtime's open flags to Win32 and returns a descriptor that the caller closes,
// or -1 with errno.
int TFolder::OpenFile(const std::string& Name, int Flags, bool FollowLink) const
{
    // _O_RDONLY is zero and cannot be tested as a bit, so reading is what remains when neither
    // other mode matches.
    const int Access = Flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    const DWORD Desired = Access == _O_WRONLY ? GENERIC_WRITE
                          : Access == _O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                              : GENERIC_READ;
    // The order decides: _O_CREAT with _O_EXCL must come first, so that an existing file makes the
    // call fail even if _O_TRUNC is given too.
    const DWORD Creation = (Flags & _O_CREAT) && (Flags & _O_EXCL)    ? CREATE_NEW
                           : (Flags & _O_CREAT) && (Flags & _O_TRUNC) ? CREATE_ALWAYS
                           : (Flags & _O_CREAT)                       ? OPEN_ALWAYS
                           : (Flags & _O_TRUNC)                       ? TRUNCATE_EXISTING
                                                                      : OPEN_EXISTING;
    const HANDLE File = CreateFileW(Wide(Where + Name).c_str(), Desired, ShareAll, nullptr, Creation,
                                    FILE_ATTRIBUTE_NORMAL | (FollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return FailWithLastError(-1);
    // CreateFileW has already acted on the creating flags, so they are taken out. _O_BINARY stops
    // the runtime from translating line ends. On success the descriptor owns the handle, and
    // closing the descriptor closes both.
    const int Fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(File), (Flags & ~(_O_CREAT | _O_EXCL | _O_TRUNC)) | _O_BINARY);
    if (Fd < 0) {
        CloseHandle(File);
        errno = EMFILE;
    }
    return Fd;
}

int TFolder::CreatePrivate(const std::string& Name) const
{
    // CREATE_NEW fails on any name that exists, a link's included. Shared for reading only:
    // while it is open no one removes or renames it, which tells a live writer's file from a
    // leftover. There are no owner-only bits to give: the file takes the folder's access rules.
    // Marked temporary until it is finished, so that only such a file is ever taken for a
    // leftover (see TOutputFile).
    const HANDLE File = CreateFileW(Wide(Where + Name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return FailWithLastError(-1);
    const int Fd = _open_osfhandle(reinterpret_cast<intptr_t>(File), _O_WRONLY | _O_BINARY);
    if (Fd < 0) {
        CloseHandle(File);
        errno = EMFILE;
    }
    return Fd;
}

// Gives a stream the caller closes, or null. NotRegular separates a name that exists but is no
// regular file from one that could not be examined, for which errno tells why.
std::FILE* TFolder::OpenRegular(const std::string& Name, bool FollowLink, TFileInfo& Opened, bool& NotRegular) const
{
    NotRegular = false;
    // Opened for its attributes first: opening a device for reading may act on it.
    const HANDLE Probe = OpenForInfo(Wide(Where + Name), FollowLink);
    if (!Probe)
        return nullptr;
    const std::optional<TFileInfo> Seen = InfoOfHandle(Probe);
    CloseHandle(Probe);
    if (!Seen || !Seen->IsRegular()) {
        NotRegular = Seen.has_value();
        return nullptr;
    }
    // Others may go on reading, writing and removing it, as on other systems.
    const HANDLE File =
        CreateFileW(Wide(Where + Name).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN | (FollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return FailWithLastError<std::FILE*>(nullptr);
    // The name may have come to mean something else since the probe, so the file really opened is
    // checked again, and Opened describes that one.
    const std::optional<TFileInfo> Info = InfoOfHandle(File);
    if (!Info || !Info->IsRegular()) {
        CloseHandle(File);
        NotRegular = true;
        return nullptr;
    }
    Opened = *Info;
    const int Fd = _open_osfhandle(reinterpret_cast<intptr_t>(File), _O_RDONLY | _O_BINARY);
    if (Fd < 0) {
        CloseHandle(File);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* Stream = _fdopen(Fd, "rb");
    if (!Stream) {
        // The descriptor owns the handle by now, so _close releases both. It may change errno,
        // which is why the reason is saved.
        const int Code = errno;
        _close(Fd);
        errno = Code;
    }
    return Stream;
}

std::optional<TFileInfo> TFolder::Info(const std::string& Name, bool FollowLink) const
{
    const HANDLE File = OpenForInfo(Wide(Where + Name), FollowLink);
    if (!File)
        return std::nullopt;
    std::optional<TFileInfo> Info = InfoOfHandle(File);
    const int Code = errno;
    CloseHandle(File);
    errno = Code;
    return Info;
}

// Asks the held handle and not the path, so the answer is about the folder that was opened.
std::optional<TFileInfo> TFolder::InfoSelf() const
{
    if (!Handle) {
        errno = EBADF;
        return std::nullopt;
    }
    return InfoOfHandle(Handle);
}

// Counts what this user may still write, quotas included. When the system cannot tell, the largest
// value is given, so that a failed query does not look like a full disk.
std::int64_t TFolder::FreeBytes() const
{
    ULARGE_INTEGER Available;
    if (!GetDiskFreeSpaceExW(Wide(Where).c_str(), &Available, nullptr, nullptr))
        return INT64_MAX;
    return Available.QuadPart > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(Available.QuadPart);
}

bool TFolder::Rename(const std::string& From, const std::string& To, bool Replace) const
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists: it never replaces.
    const DWORD Flags = MOVEFILE_WRITE_THROUGH | (Replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(Wide(Where + From).c_str(), Wide(Where + To).c_str(), Flags) || FailWithLastError(false);
}

bool TFolder::Link(const std::string& From, const std::string& To) const
{
    // CreateHardLinkW takes the new name first, hence To before From. It fails when To exists.
    return CreateHardLinkW(Wide(Where + To).c_str(), Wide(Where + From).c_str(), nullptr) || FailWithLastError(false);
}

// For files only: DeleteFileW refuses folders and files marked read-only. A link is removed
// itself, not its target.
bool TFolder::Unlink(const std::string& Name) const
{
    return DeleteFileW(Wide(Where + Name).c_str()) || FailWithLastError(false);
}

// MOVEFILE_WRITE_THROUGH has made each rename durable already; a folder cannot be flushed here.
void TFolder::Sync() const {}

bool TFolder::List(std::vector<std::string>& Names) const
{
    Names.clear();
    WIN32_FIND_DATAW Found;
    const HANDLE Search =
        FindFirstFileExW(Wide(Where + "*").c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, 0);
    // An empty drive root has not even "." and "..", so nothing is found there; that is success
    // with no names.
    if (Search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || FailWithLastError(false);
    do {
        const std::wstring Name = Found.cFileName;
        if (Name != L"." && Name != L"..")
            Names.push_back(Utf8(Name));
    } while (FindNextFileW(Search, &Found));
    // Read before FindClose, which could replace it. The loop also ends on a real error, and only
    // ERROR_NO_MORE_FILES means the list is complete; after a failure Names may hold a part of it.
    const DWORD Code = GetLastError();
    FindClose(Search);
    if (Code != ERROR_NO_MORE_FILES) {
        errno = ErrnoOf(Code);
        return false;
    }
    return true;
}

// With NamePart it splits a path without loss: "C:\a\b" gives "C:\a\" and "b", and joining them
// gives the path back.
std::string FolderPart(const std::string& Path) { return Path.substr(0, NameStart(Path)); }

std::string NamePart(const std::string& Path) { return Path.substr(NameStart(Path)); }

} // namespace vorkal
