#include "platform/TableMemory.h"

#include <cstdint>
#include <sys/mman.h>

namespace vorkal {

namespace {

constexpr std::size_t Huge = std::size_t(1) << 21;

// Aligned to 2 MiB pages, as a mapping is not. (Unaligned, up to 2 MiB at each end stayed in
// 4 KiB pages, each faulted twice, read then written; with a worker on the other core,
// every second fault also interrupted it to flush its address translations.)
void* Allocate(std::size_t Bytes)
{
    void* const Area = mmap(nullptr, Bytes + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Area == MAP_FAILED)
        return nullptr;
    const auto Start = reinterpret_cast<std::uintptr_t>(Area);
    const auto Begin = (Start + Huge - 1) & ~(Huge - 1);
    if (Begin > Start)
        munmap(Area, Begin - Start);
    if (Start + Huge > Begin)
        munmap(reinterpret_cast<void*>(Begin + Bytes), Start + Huge - Begin);
    return reinterpret_cast<void*>(Begin);
}

void Release(void* Area, std::size_t Bytes) { munmap(Area, Bytes); }

void AdviseLarge(void* Area, std::size_t Bytes) { madvise(Area, Bytes, MADV_HUGEPAGE); }

} // namespace

const TTableMemory& SystemTableMemory()
{
    static constexpr TTableMemory Memory{Allocate, Release, AdviseLarge};
    return Memory;
}

} // namespace vorkal
