#include "platform/TableMemory.h"

#include <windows.h>

namespace vorkal {

namespace {

// Large pages are given only to a user who holds the right to lock pages in memory, and only
// once the process has switched that right on; asked once.
SIZE_T LargePageSize()
{
    static const SIZE_T Size = [] {
        const SIZE_T Minimum = GetLargePageMinimum();
        HANDLE Token = nullptr;
        if (Minimum == 0 || !OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &Token))
            return SIZE_T(0);
        TOKEN_PRIVILEGES Privileges{};
        Privileges.PrivilegeCount = 1;
        Privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges succeeds without granting what the user does not hold.
        const bool Held = LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &Privileges.Privileges[0].Luid) &&
                          AdjustTokenPrivileges(Token, FALSE, &Privileges, 0, nullptr, nullptr) &&
                          GetLastError() == ERROR_SUCCESS;
        CloseHandle(Token);
        return Held ? Minimum : SIZE_T(0);
    }();
    return Size;
}

// Committed memory reads as zeros until written, as the table needs.
void* Allocate(std::size_t Bytes)
{
    if (const SIZE_T Large = LargePageSize(); Large != 0 && Bytes % Large == 0)
        if (void* Area = VirtualAlloc(nullptr, Bytes, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE))
            return Area;
    return VirtualAlloc(nullptr, Bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void Release(void* Area, std::size_t) { VirtualFree(Area, 0, MEM_RELEASE); }

// Large pages are chosen at allocation here; nothing is left to advise.
void AdviseLarge(void*, std::size_t) {}

} // namespace

const TTableMemory& SystemTableMemory()
{
    static constexpr TTableMemory Memory{Allocate, Release, AdviseLarge};
    return Memory;
}

} // namespace vorkal
