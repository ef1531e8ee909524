#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vorkal {

// What the system says about the memory and processors a process may use. Each is read
// afresh on each call; none is known for certain, so each is a value or nothing.

// The processors this process may run on (its affinity mask), at least 1.
unsigned ProcessorCount();

// Bytes the system can give without swapping: MemAvailable of /proc/meminfo (on Windows the
// available physical memory). Nothing when it cannot be read (an old kernel, no /proc).
std::optional<std::uint64_t> AvailableMemory();

#ifndef _WIN32
// MemAvailable in bytes from the text of /proc/meminfo; nothing when the line is missing or
// malformed.
std::optional<std::uint64_t> MemAvailableOf(const std::string& MemInfo);
#endif

// Bytes of address space this process may still map: its soft RLIMIT_AS less what it maps
// now (on Windows what is left of a 32-bit process's space). Nothing when there is no limit or
// it cannot be read.
std::optional<std::uint64_t> AddressSpaceLeft();

} // namespace vorkal
