#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

// A context slot: the bit counts of one context, and in the hashed table the upper
// 16 bits of the key that claimed it. Counts stay within 0..255, N0 + N1 within 0..257.
struct TSlot {
    std::uint16_t Check;
    std::uint8_t N0;
    std::uint8_t N1;
};
static_assert(sizeof(TSlot) == 4, "the coded format fixes a 4-byte slot");

// The shared table of the orders 2 and above: 2^HashBits + 1 slots searched in buckets of
// two adjacent slots (the extra slot completes the bucket at Mask). 4 MiB to 512 MiB.
// The slots are allocated zeroed and lazily, so a small job touches only what it uses.
class THashTable {
public:
    // Throws std::bad_alloc when the slots cannot be allocated.
    explicit THashTable(int HashBits)
        : Mask((1u << HashBits) - 1),
          Slots(static_cast<TSlot*>(std::calloc(std::size_t(Mask) + 2, sizeof(TSlot))))
    {
        if (!Slots)
            throw std::bad_alloc();
        AskForHugePages();
    }
    ~THashTable() { std::free(Slots); }
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;

    TSlot& Find(std::uint32_t Key)
    {
        const std::uint32_t Check = Key >> 16;
        TSlot* const First = &Slots[Key & Mask];
        // Most lookups end at the first slot, so it is tested first, as one word: the check
        // in the low half, the counts (0 when empty) in the high half.
        const std::uint32_t A = Word(First[0]);
        if ((A & 0xFFFF) == Check && A > 0xFFFF)
            return First[0];
        TSlot* Claimed = First;
        if (A > 0xFFFF) {
            const std::uint32_t B = Word(First[1]);
            if ((B & 0xFFFF) == Check && B > 0xFFFF)
                return First[1];
            // An empty second slot is claimed; else the smaller sum goes, the first on a tie.
            if (Sum(B) < Sum(A))
                Claimed = First + 1;
        }
        *Claimed = TSlot{static_cast<std::uint16_t>(Check), 0, 0};
        return *Claimed;
    }

    // The bucket of every bit context that follows the byte context ByteHash: ahead of the
    // first bit of that byte, so that the table's memory latency overlaps the other orders'
    // work instead of stalling each bit. With HashBits up to 24 the buckets lie within the
    // 54 slots from ByteHash on (the PartialByte term of the key is above Mask); above 24
    // that term also picks a group, and only the first bit's group is fetched here.
    // Always inlined: a function made of prefetches alone looks free of effects to the
    // optimiser, which then deletes every call to it.
    [[gnu::always_inline]] void PrefetchByteContext(std::uint32_t ByteHash) const
    {
        const std::uint32_t First = (ByteHash + (Wide ? 1u << 24 : 0u)) & Mask;
        for (std::uint32_t s = 0; s < 54; s += 16)
            __builtin_prefetch(&Slots[(First + s) & Mask], 1);
        __builtin_prefetch(&Slots[((First + 53) & Mask) + 1], 1);
    }
    // The bucket of one key, ahead of its Find.
    [[gnu::always_inline]] void Prefetch(std::uint32_t Key) const { __builtin_prefetch(&Slots[Key & Mask], 1); }

    // Every bit looks up random slots; with 4 KiB pages nearly each lookup also misses the
    // address translation caches. 2 MiB pages remove most of that, at the price of zeroing
    // each 2 MiB page in full when first touched. Up to 64 MiB that costs a small job a few
    // milliseconds, and the constructor asks for them. Above, a small job would zero up to
    // 512 MiB it never uses: the coder asks here once it knows the job will code at least
    // four bits per 4 KiB page of the table, when it would touch nearly every page anyway.
    void ExpectBits(std::int64_t Bits)
    {
        if (Mask >= (1u << 24) && Bits / 4 >= std::int64_t(Mask) / 1024)
            AdviseHugePages();
    }

private:
    void AskForHugePages()
    {
        if (Mask < (1u << 24))
            AdviseHugePages();
    }
    void AdviseHugePages()
    {
        const std::size_t Huge = std::size_t(1) << 21;
        const auto Begin = (reinterpret_cast<std::uintptr_t>(Slots) + Huge - 1) & ~(Huge - 1);
        const auto End = (reinterpret_cast<std::uintptr_t>(Slots + Mask + 2)) & ~(Huge - 1);
        if (End > Begin)
            madvise(reinterpret_cast<void*>(Begin), End - Begin, MADV_HUGEPAGE);
    }

public:
    const std::uint32_t Mask;
    const bool Wide = Mask > 0xFFFFFFu; // the PartialByte term of a key reaches the index

private:
    // A slot as one little-endian word: Check | N0 << 16 | N1 << 24.
    static std::uint32_t Word(const TSlot& S)
    {
        std::uint32_t w;
        std::memcpy(&w, &S, 4);
        return w;
    }
    static std::uint32_t Sum(std::uint32_t Word) { return ((Word >> 16) & 0xFF) + (Word >> 24); }

    TSlot* const Slots;
};
