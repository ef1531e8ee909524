/*
 * Measures processors, free memory and remaining address space from system calls and the text
 * files of /proc, keeping no state between calls. AvailableMemory only fetches the text and leaves
 * the parsing to MemAvailableOf, which works on any string. A memory figure that cannot be had is
 * nothing rather than 0, since 0 is a real answer.
 */
#include "platform/Memory.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace vorkal {

unsigned ProcessorCount()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    // The call fails when the kernel's mask is larger than cpu_set_t; the count below may then be
    // 0, meaning unknown.
    if (sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&Set));
    const unsigned Count = std::thread::hardware_concurrency();
    return Count > 0 ? Count : 1;
}

std::optional<std::uint64_t> MemAvailableOf(const std::string& MemInfo)
{
    std::istringstream Lines(MemInfo);
    for (std::string Line; std::getline(Lines, Line);) {
        unsigned long long Value = 0;
        char Unit[8] = {};
        if (Line.rfind("MemAvailable:", 0) != 0)
            continue;
        // Both fields must parse: "MemAvailable: 2048 kB" passes and yields 2048 * 1024 = 2097152
        // bytes.
        if (std::sscanf(Line.c_str(), "MemAvailable: %llu %7s", &Value, Unit) != 2 || std::strcmp(Unit, "kB") != 0)
            return std::nullopt;
        if (Value > UINT64_MAX / 1024)
            return std::nullopt;
        return std::uint64_t(Value) * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> AvailableMemory()
{
    std::ifstream File("/proc/meminfo");
    if (!File)
        return std::nullopt;
    std::ostringstream Text;
    Text << File.rdbuf();
    return MemAvailableOf(Text.str());
}

std::optional<std::uint64_t> AddressSpaceLeft()
{
    rlimit Limit{};
    if (getrlimit(RLIMIT_AS, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // The first field of statm: the pages mapped now, the same count the limit is held to.
    // Read without the heap, which may have no room left to grow.
    char Text[128] = {};
    const int Fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return std::nullopt;
    const ssize_t Got = read(Fd, Text, sizeof Text - 1);
    close(Fd);
    unsigned long long Pages = 0;
    const long PageSize = sysconf(_SC_PAGESIZE);
    if (Got <= 0 || std::sscanf(Text, "%llu", &Pages) != 1 || PageSize <= 0)
        return std::nullopt;
    const std::uint64_t Mapped = std::uint64_t(Pages) * std::uint64_t(PageSize);
    // A limit lowered below what is already mapped gives 0, where the unsigned subtraction would
    // wrap to a huge number.
    return Limit.rlim_cur > Mapped ? std::uint64_t(Limit.rlim_cur) - Mapped : 0;
}

} // namespace vorkal
