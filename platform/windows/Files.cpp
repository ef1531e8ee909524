/*
 * Answers questions about files through Win32 handles and gives the results as TFileInfo and errno
 * values. A path is opened by OpenForInfo and a stream is resolved by HandleOf; both then go
 * through InfoOfHandle, the one place that translates attributes, sizes and times. SameFile
 * compares two such results. The remaining functions make folders, test paths, move within streams
 * and run a tool, widening UTF-8 names before the system sees them.
 */
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WinFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <io.h>
#include <windows.h>

namespace vorkal {

namespace {

// 100 ns ticks since 1601 -> nanoseconds since 1970.
std::int64_t Nanoseconds(std::int64_t Ticks) { return (Ticks - 116444736000000000LL) * 100; }
std::int64_t Ticks(const FILETIME& Time) { return std::int64_t(Time.dwHighDateTime) << 32 | Time.dwLowDateTime; }

// Takes a name without its folder and compares it without regard to case: "com1.log" is cut to
// "com1", raised to "COM1" and matches, while "COM0" and "COM10" do not.
bool IsDeviceName(std::wstring Name)
{
    // A device's name is reserved in every folder, with or without an extension ("NUL.txt").
    Name = Name.substr(0, Name.find(L'.'));
    for (wchar_t& c : Name)
        c = wchar_t(towupper(c));
    for (const wchar_t* Device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (Name == Device)
            return true;
    return Name.size() == 4 && (Name.starts_with(L"COM") || Name.starts_with(L"LPT")) && Name[3] >= L'1' &&
           Name[3] <= L'9';
}

} // namespace

// The C runtime gives -1 for a bad descriptor and -2 for a standard stream connected to nothing;
// both become null. The descriptor still owns the handle, so callers must not close it.
void* HandleOf(int Fd)
{
    const intptr_t Handle = _get_osfhandle(Fd);
    return Handle == -1 || Handle == -2 ? nullptr : reinterpret_cast<void*>(Handle);
}

// Asks for attributes only, so that a file another program holds without sharing can still be
// examined. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. The caller closes the
// handle.
void* OpenForInfo(const std::wstring& Path, bool FollowLink)
{
    const HANDLE File = CreateFileW(
        Path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (FollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    return File == INVALID_HANDLE_VALUE ? FailWithLastError<void*>(nullptr) : File;
}

// Borrows the handle and leaves it open. Fields other than Kind are filled only for files and
// folders on disk; pipes and devices return before that.
std::optional<TFileInfo> InfoOfHandle(void* File)
{
    TFileInfo Info;
    switch (GetFileType(File)) {
    case FILE_TYPE_PIPE:
        Info.Kind = TFileInfo::TKind::Pipe;
        return Info;
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_UNKNOWN:
        // FILE_TYPE_UNKNOWN is also what a failed call returns; only the last error tells the two
        // apart.
        if (GetLastError() != NO_ERROR)
            return FailWithLastError(std::optional<TFileInfo>());
        [[fallthrough]];
    default:
        return Info; // a console or a device: Other
    }
    BY_HANDLE_FILE_INFORMATION Data;
    if (!GetFileInformationByHandle(File, &Data))
        return FailWithLastError(std::optional<TFileInfo>());
    const bool Reparse = (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool Directory = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A junction carries both attributes. Testing the reparse point first makes it a Link, so that
    // it is not taken for an ordinary folder.
    Info.Kind = Reparse ? TFileInfo::TKind::Link : Directory ? TFileInfo::TKind::Folder : TFileInfo::TKind::Regular;
    Info.Size = std::int64_t(Data.nFileSizeHigh) << 32 | Data.nFileSizeLow;
    Info.Device = Data.dwVolumeSerialNumber;
    Info.Inode = std::uint64_t(Data.nFileIndexHigh) << 32 | Data.nFileIndexLow;
    Info.Links = Data.nNumberOfLinks;
    // The read-only attribute is the one permission bit a file has here.
    Info.Mode = (Data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // Folders get the search bits as well: 0777, or 0555 when marked read-only.
    if (Directory)
        Info.Mode |= 0111;
    Info.Accessed = Nanoseconds(Ticks(Data.ftLastAccessTime));
    Info.Modified = Nanoseconds(Ticks(Data.ftLastWriteTime));
    FILE_BASIC_INFO Basic;
    // The change time comes only from this second query; when that fails, the time of the last
    // write stands in.
    Info.Changed = GetFileInformationByHandleEx(File, FileBasicInfo, &Basic, sizeof Basic)
                       ? Nanoseconds(Basic.ChangeTime.QuadPart)
                       : Info.Modified;
    return Info;
}

std::optional<TFileInfo> InfoOf(const std::string& Path, bool FollowLink)
{
    const HANDLE File = OpenForInfo(SystemPath(Path), FollowLink);
    if (!File)
        return std::nullopt;
    std::optional<TFileInfo> Info = InfoOfHandle(File);
    // The reason InfoOfHandle left in errno is carried over the close for the caller.
    const int Code = errno;
    CloseHandle(File);
    errno = Code;
    return Info;
}

std::optional<TFileInfo> InfoOf(std::FILE* Stream)
{
    void* const File = HandleOf(_fileno(Stream));
    if (!File) {
        errno = EBADF;
        return std::nullopt;
    }
    return InfoOfHandle(File);
}

bool SameFile(const std::string& A, const std::string& B)
{
    // Equal paths count as the same file without a look at the disk, even when nothing exists
    // there. Otherwise both must be found.
    if (A == B)
        return true;
    const auto Sa = InfoOf(A), Sb = InfoOf(B);
    return Sa && Sb && Sa->SameFileAs(*Sb);
}

bool InSystemFolder(const std::string& Path)
{
    // The device namespace ("\\.\pipe\x", "\\.\COM1") and the reserved device names.
    const std::wstring Wide = SystemPath(Path);
    // The last test catches a reserved name in an ordinary folder, such as "C:\x\nul.txt". The
    // qualified vorkal::Wide is needed because the local variable hides the function.
    return Wide.starts_with(L"\\\\.\\") || Wide.starts_with(L"\\\\?\\GLOBALROOT") ||
           (!NamePart(Path).empty() && IsDeviceName(vorkal::Wide(NamePart(Path))));
}

// Makes each missing level from the outermost inwards; the permission argument is not used here.
// For "C:\a\b" the first separator sought is the one after "a", so "C:\a" is made and then
// "C:\a\b". On failure, levels already made stay.
bool MakeFolders(const std::string& Folder, unsigned, std::string& Error)
{
    const std::wstring Path = SystemPath(Folder);
    // The root of a drive or a share is never made: the first separator after it starts.
    std::size_t Start = Path.starts_with(L"\\\\") ? Path.find(L'\\', Path.find(L'\\', 2) + 1) : Path.find(L'\\', 1);
    if (Path.size() > 1 && Path[1] == L':')
        Start = Path.find(L'\\', 3);
    for (std::size_t Separator = Start;; Separator = Path.find(L'\\', Separator + 1)) {
        const std::wstring Part = Path.substr(0, Separator);
        // A part ending in a colon is a bare drive, and one ending in a separator comes from a
        // root or a doubled separator; neither is a folder to make. A level that exists already is
        // no error.
        if (!Part.empty() && Part.back() != L'\\' && Part.back() != L':' && !CreateDirectoryW(Part.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = ErrnoOf(GetLastError());
            Error = "Cannot create " + Utf8(Part) + ": " + std::strerror(errno);
            return false;
        }
        if (Separator == std::wstring::npos)
            return true;
    }
}

bool WritableOrMissing(const std::string& Path)
{
    // A missing file or folder counts as writable, but another failure, such as denied access,
    // does not. For an existing file only the read-only attribute is looked at, not its access
    // rules.
    const DWORD Attributes = GetFileAttributesW(SystemPath(Path).c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    return (Attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::FILE* OpenNullOutput() { return _wfopen(L"NUL", L"wb"); }

// The 64-bit calls are needed here and in SeekStream: long has 32 bits on Windows, so ftell and
// fseek stop at 2 GiB.
std::int64_t StreamOffset(std::FILE* Stream) { return _ftelli64(Stream); }

bool SeekStream(std::FILE* Stream, std::int64_t Offset, int Whence) { return _fseeki64(Stream, Offset, Whence) == 0; }

// Waits until the tool ends. Neither its exit code nor a failure to start it is reported.
void RunQuietly(const char* Tool, const std::string& Argument)
{
    // CreateProcessW may write into the command line, so it gets this string's own buffer. The
    // quotes keep a path with blanks in one argument.
    std::wstring Line = L"\"" + Wide(Tool) + L"\" \"" + Wide(Argument) + L"\"";
    STARTUPINFOW Start{};
    Start.cb = sizeof Start;
    PROCESS_INFORMATION Process{};
    if (CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &Start,
                       &Process)) {
        WaitForSingleObject(Process.hProcess, INFINITE);
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
    }
}

} // namespace vorkal
