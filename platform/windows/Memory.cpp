/*
 * Asks Windows how many processors and how much memory this process can count on, anew at each
 * call. The memory answers are empty when there is no figure to give.
 */
#include "platform/Memory.h"

#include <bit>
#include <windows.h>

namespace vorkal {

unsigned ProcessorCount()
{
    DWORD_PTR Process = 0, System = 0;
    // The mask has one bit per processor the process may run on: binary 1011 gives 3. A zero mask
    // falls back to the system's count.
    if (GetProcessAffinityMask(GetCurrentProcess(), &Process, &System) && Process != 0)
        return unsigned(std::popcount(std::uint64_t(Process)));
    SYSTEM_INFO Info;
    GetSystemInfo(&Info);
    return Info.dwNumberOfProcessors > 0 ? unsigned(Info.dwNumberOfProcessors) : 1;
}

std::optional<std::uint64_t> AvailableMemory()
{
    MEMORYSTATUSEX Status{};
    Status.dwLength = sizeof Status;
    if (!GlobalMemoryStatusEx(&Status))
        return std::nullopt;
    return Status.ullAvailPhys;
}

std::optional<std::uint64_t> AddressSpaceLeft()
{
    // A 32-bit process has 2 or 4 GiB of address space, whatever the memory: that is its limit.
    MEMORYSTATUSEX Status{};
    Status.dwLength = sizeof Status;
    // A total of 1 TiB or more means a 64-bit process, for which no limit is reported.
    if (!GlobalMemoryStatusEx(&Status) || Status.ullTotalVirtual >= (std::uint64_t(1) << 40))
        return std::nullopt;
    return Status.ullAvailVirtual;
}

} // namespace vorkal
