/*
 * Turns the program's UTF-8 text, paths and error reporting into Windows terms and back. Both
 * string conversions call the system twice, first to measure and then to fill a buffer of exactly
 * that size, and give an empty string when measuring fails. Failures of system calls pass through
 * one switch that folds many Windows codes into a few errno values, so the exact code cannot be
 * recovered from errno.
 */
#include "platform/windows/WideText.h"

#include <cerrno>
#include <windows.h>

namespace vorkal {

std::wstring Wide(const std::string& Utf8)
{
    // The system call rejects a zero length, so empty input has to return before it.
    if (Utf8.empty())
        return {};
    const int Length = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), int(Utf8.size()), nullptr, 0);
    std::wstring Text(std::size_t(Length > 0 ? Length : 0), L'\0');
    if (Length > 0)
        MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), int(Utf8.size()), Text.data(), Length);
    return Text;
}

std::string Utf8(const wchar_t* Text, int Length)
{
    if (Length == 0)
        return {};
    // With Length -1 the count includes the terminator: "abc" measures 4 bytes and is cut to 3
    // below.
    const int Bytes = WideCharToMultiByte(CP_UTF8, 0, Text, Length, nullptr, 0, nullptr, nullptr);
    std::string Result(std::size_t(Bytes > 0 ? Bytes : 0), '\0');
    if (Bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, Text, Length, Result.data(), Bytes, nullptr, nullptr);
    if (Length < 0 && !Result.empty())
        Result.pop_back(); // the terminating null, counted when the length was not given
    return Result;
}

int ErrnoOf(unsigned long SystemError)
{
    switch (SystemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    }
    // A code not listed above, even ERROR_SUCCESS, becomes EIO, so the result is never 0.
    return EIO;
}

// Call it straight after the failure: another system call in between may replace the last error.
void SetErrnoFromLastError() { errno = ErrnoOf(GetLastError()); }

std::wstring SystemPath(const std::string& Utf8Path)
{
    std::wstring Path = Wide(Utf8Path);
    for (wchar_t& c : Path)
        if (c == L'/')
            c = L'\\';
    return Path;
}

} // namespace vorkal
