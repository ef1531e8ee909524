/*
 * Makes uniquely named folders in the "vorkal" folder under CacheHome, and clears away those last
 * changed before a given time. The two operations meet only on disk: the parent's path is spelled
 * out in both and must stay the same, or old folders are no longer found. Both turn away from a
 * parent that is a link.
 */
#include "platform/ViewFolder.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <cerrno>
#include <random>

namespace vorkal {

namespace {

const wchar_t* const Prefix = L"view-";

// A folder of its own, not a link or junction that leads elsewhere.
bool IsRealFolder(const std::wstring& Path)
{
    const DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(Attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool MakeFolder(const std::wstring& Path)
{
    // An existing file of that name passes too, so a caller that needs a folder must check with
    // IsRealFolder.
    return CreateDirectoryW(Path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Removes Path's contents and then Path; a link or junction inside is removed itself, never
// followed.
void RemoveTree(const std::wstring& Path)
{
    WIN32_FIND_DATAW Found;
    HANDLE Search =
        FindFirstFileExW((Path + L"\\*").c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, 0);
    if (Search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring Name = Found.cFileName;
            // The continue goes on to the FindNextFileW test. Without this check ".." would lead
            // the removal up into the parent.
            if (Name == L"." || Name == L"..")
                continue;
            const std::wstring Inner = Path + L"\\" + Name;
            // DeleteFileW refuses a read-only file, so that attribute goes first and the others
            // stay.
            if (Found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(Inner.c_str(), Found.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
            if (!(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(Inner.c_str());
            else if (Found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                RemoveDirectoryW(Inner.c_str());
            else
                RemoveTree(Inner);
        } while (FindNextFileW(Search, &Found));
        // An open search keeps the folder in use, so it is closed before the folder itself is
        // removed.
        FindClose(Search);
    }
    // Succeeds only on an empty folder: if anything inside could not be deleted, the folder stays,
    // and no error is reported.
    RemoveDirectoryW(Path.c_str());
}

} // namespace

std::string MakeViewFolder(const std::string& CacheHome, int& Error)
{
    Error = 0;
    if (CacheHome.empty()) {
        Error = ENOENT;
        return {};
    }
    // The user's local application data is the user's alone; the folders inherit that.
    const std::wstring Home = SystemPath(CacheHome) + L"\\vorkal";
    // CreateDirectoryW makes only the last part of a path, so CacheHome comes before Home.
    if (!MakeFolder(SystemPath(CacheHome)) || !MakeFolder(Home)) {
        SetErrnoFromLastError();
        Error = errno;
        return {};
    }
    // MakeFolder also accepts a link or a plain file found under this name; either one ends here
    // with ELOOP.
    if (!IsRealFolder(Home)) {
        Error = ELOOP;
        return {};
    }
    std::random_device Random;
    const wchar_t Letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        std::wstring Path = Home + L"\\" + Prefix;
        // The size of Letters counts its terminator, so the remainder is taken by 62, giving
        // indexes 0 to 61.
        for (int i = 0; i < 6; ++i)
            Path += Letters[Random() % (std::size(Letters) - 1)];
        // Not MakeFolder: a name already taken must fail, so that the caller gets a new, empty
        // folder. Only that failure is worth another name.
        if (CreateDirectoryW(Path.c_str(), nullptr))
            return Utf8(Path);
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    // Reached after 100 taken names or at once on another failure.
    SetErrnoFromLastError();
    Error = errno;
    return {};
}

void RemoveViewFolders(const std::string& CacheHome, std::time_t Before)
{
    if (CacheHome.empty())
        return;
    const std::wstring Home = SystemPath(CacheHome) + L"\\vorkal";
    if (!IsRealFolder(Home))
        return;
    // FILETIME counts 100 ns from 1601.
    const ULONGLONG Limit = (ULONGLONG(Before) + 11644473600ULL) * 10000000ULL;
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileExW((Home + L"\\" + Prefix + L"*").c_str(), FindExInfoBasic, &Found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (Search == INVALID_HANDLE_VALUE)
        return;
    do {
        const ULONGLONG Changed =
            (ULONGLONG(Found.ftLastWriteTime.dwHighDateTime) << 32) | Found.ftLastWriteTime.dwLowDateTime;
        // A folder changed exactly at Before stays. Files and links that match the prefix are
        // passed over.
        if ((Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(Found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && Changed < Limit)
            RemoveTree(Home + L"\\" + Found.cFileName);
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
}

} // namespace vorkal
