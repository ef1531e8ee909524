#include "engine/HashTable.h"

#include <cstdint>
#include <cstdlib>

namespace vorkal {

namespace {

// calloc takes large blocks straight from the system as pages zeroed on first touch, so a
// small job pays only for what it uses. The block is over-allocated by 2 MiB for the
// alignment, and its start is kept in the word before the aligned area.
constexpr std::size_t Alignment = std::size_t(1) << 21;

void* Allocate(std::size_t Bytes)
{
    void* const Block = std::calloc(Bytes + Alignment + sizeof(void*), 1);
    if (!Block)
        return nullptr;
    const auto Start = reinterpret_cast<std::uintptr_t>(Block);
    const auto Aligned = (Start + sizeof(void*) + Alignment - 1) & ~(Alignment - 1);
    reinterpret_cast<void**>(Aligned)[-1] = Block;
    return reinterpret_cast<void*>(Aligned);
}

void Release(void* Area, std::size_t) { std::free(static_cast<void**>(Area)[-1]); }

void AdviseLarge(void*, std::size_t) {}

} // namespace

const TTableMemory& DefaultTableMemory()
{
    static constexpr TTableMemory Memory{Allocate, Release, AdviseLarge};
    return Memory;
}

} // namespace vorkal
