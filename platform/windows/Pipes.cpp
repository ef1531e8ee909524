#include "platform/Pipes.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WinFiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vorkal {

namespace {

// Set by WakeWaiters; a read of a pipe waits on it too. A console handler runs on a thread of
// its own, so setting an event is all it needs.
HANDLE Wakeup = nullptr;

// How long a wait for a pipe's data lasts before it looks again: an anonymous pipe cannot be
// waited on together with an event.
constexpr DWORD PollMilliseconds = 20;

// A temporary file in SpoolFolder() that the system removes when it is closed, whatever ends
// the process; others may open it again by its name meanwhile. -1 with errno.
int CreateSpoolFile()
{
    const std::wstring Folder = SystemPath(SpoolFolder());
    wchar_t Name[MAX_PATH + 1];
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        if (!GetTempFileNameW(Folder.c_str(), L"vkl", 0, Name))
            return FailWithLastError(-1);
        // GetTempFileNameW made the file; it is opened again, to be removed on close.
        const HANDLE File =
            CreateFileW(Name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (File == INVALID_HANDLE_VALUE) {
            DeleteFileW(Name);
            continue;
        }
        const int Fd = _open_osfhandle(reinterpret_cast<intptr_t>(File), _O_RDWR | _O_BINARY);
        if (Fd < 0)
            CloseHandle(File);
        return Fd;
    }
    errno = EEXIST;
    return -1;
}

// Reads up to Size bytes of Source into Buffer, waiting for a pipe's data in short steps so
// that Stop is looked at: the bytes read, 0 at the end, -1 with errno (EINTR once stopped).
int ReadSource(int Source, char* Buffer, unsigned Size, const std::function<bool()>& Stop)
{
    const HANDLE In = HandleOf(Source);
    bool Pipe = In && GetFileType(In) == FILE_TYPE_PIPE;
    for (;;) {
        if (Stop())
            return errno = EINTR, -1;
        if (Pipe) {
            DWORD Available = 0;
            if (!PeekNamedPipe(In, nullptr, 0, nullptr, &Available, nullptr)) {
                // The writer's end closed: the end of the data.
                if (GetLastError() == ERROR_BROKEN_PIPE)
                    return 0;
                // A pipe that cannot be looked into (Wine's view of a host's pipe) is read as
                // it comes; Ctrl+C then ends its writer, and so the wait.
                Pipe = false;
                continue;
            }
            if (Available == 0) {
                WaitForSingleObject(Wakeup, PollMilliseconds);
                continue;
            }
            Size = std::min<unsigned>(Size, Available);
        }
        const int Got = _read(Source, Buffer, Size);
        if (Got < 0 && errno == EPIPE)
            return 0;
        return Got;
    }
}

// Copies Source into the file Fd to its end, as TSpool::Fill tells.
TSpoolResult CopyAll(int Source, int Fd, std::int64_t Limit, int& Code, const std::function<bool()>& Stop)
{
    char Buffer[1 << 16];
    std::int64_t Total = 0;
    for (;;) {
        const int Got = ReadSource(Source, Buffer, sizeof Buffer, Stop);
        if (Got < 0 && errno == EINTR && Stop())
            return TSpoolResult::Cancelled;
        if (Got < 0)
            return Code = errno, TSpoolResult::ReadError;
        if (Got == 0)
            return _lseeki64(Fd, 0, SEEK_SET) == 0 ? TSpoolResult::Ok : (Code = errno, TSpoolResult::WriteError);
        Total += Got;
        if (Total > Limit)
            return TSpoolResult::TooLarge;
        for (int Done = 0; Done < Got;) {
            const int Put = _write(Fd, Buffer + Done, unsigned(Got - Done));
            if (Put < 0)
                return Code = errno, TSpoolResult::WriteError;
            Done += Put;
        }
    }
}

} // namespace

void WakeWaiters()
{
    if (Wakeup)
        SetEvent(Wakeup);
}

void OpenWakeups()
{
    if (!Wakeup)
        Wakeup = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(Wakeup);
}

int OpenStreamSource(const std::string& Path)
{
    return Path == "-" ? StandardInputDescriptor : _wopen(SystemPath(Path).c_str(), _O_RDONLY | _O_BINARY);
}

void CloseStreamSource(int Source)
{
    if (Source != StandardInputDescriptor)
        _close(Source);
}

std::string DescriptorPath(int Fd)
{
    const HANDLE File = HandleOf(Fd);
    if (!File)
        return {};
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD Length = GetFinalPathNameByHandleW(File, Path.data(), DWORD(Path.size()), FILE_NAME_NORMALIZED);
        if (Length == 0)
            return {};
        const bool Fits = Length < Path.size();
        Path.resize(Length);
        if (!Fits)
            continue;
        // "\\?\C:\..." reads as the plain path it is.
        if (Path.starts_with(L"\\\\?\\") && Path.size() > 6 && Path.size() < MAX_PATH && Path[5] == L':')
            Path.erase(0, 4);
        return Utf8(Path);
    }
}

std::string SpoolFolder()
{
    wchar_t Folder[MAX_PATH + 1];
    const DWORD Length = GetTempPathW(MAX_PATH + 1, Folder);
    std::string Path = Length > 0 && Length <= MAX_PATH ? Utf8(Folder, int(Length)) : std::string(".\\");
    if (Path.size() > 1 && (Path.back() == '\\' || Path.back() == '/'))
        Path.pop_back();
    return Path;
}

TSpool::~TSpool()
{
    if (Fd >= 0)
        _close(Fd);
}

TSpoolResult TSpool::Fill(int Source, std::int64_t Limit, int& Code, const std::function<bool()>& Stop)
{
    Fd = CreateSpoolFile();
    if (Fd < 0)
        return Code = errno, TSpoolResult::CannotCreate;
    return CopyAll(Source, Fd, Limit, Code, Stop);
}

std::FILE* OpenPipeStream(int Fd, bool Owned, std::function<bool()> Stop)
{
    // There are no stdio streams over one's own reader here: the pipe is spooled whole first,
    // and the stream reads the spool, which seeks anywhere.
    const int Spool = CreateSpoolFile();
    if (Spool < 0)
        return nullptr;
    int Code = 0;
    const TSpoolResult Result = CopyAll(Fd, Spool, INT64_MAX, Code, Stop);
    if (Owned)
        _close(Fd);
    std::FILE* Stream = Result == TSpoolResult::Ok ? _fdopen(Spool, "rb") : nullptr;
    if (!Stream) {
        Code = Result == TSpoolResult::Cancelled ? EINTR : Code ? Code : errno;
        _close(Spool);
        errno = Code;
    }
    return Stream;
}

std::string RegularFileNameOf(std::FILE* Stream)
{
    const int Fd = _fileno(Stream);
    const std::optional<TFileInfo> Info = Fd >= 0 ? InfoOf(Stream) : std::nullopt;
    if (!Info || !Info->IsRegular() || Info->Links == 0)
        return {};
    return DescriptorPath(Fd);
}

std::int64_t RegularInputOffset()
{
    const std::optional<TFileInfo> Info = InfoOf(stdin);
    if (!Info || !Info->IsRegular())
        return -1;
    return _lseeki64(StandardInputDescriptor, 0, SEEK_CUR);
}

} // namespace vorkal
