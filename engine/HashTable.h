#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// How the model's keys place the bits of one byte context in the hashed table: the key of a
// bit is the byte context's hash plus (PartialByte << PartialByteShift) plus PartialByte mod
// SpreadModulus. In a table of at most 2^PartialByteShift slots the PartialByte term lies
// above the index, so the byte's buckets lie within ByteContextSlots slots (a bucket is two
// slots); a larger table is wide: the term also picks one of several groups.
struct TKeyLayout {
    static constexpr int PartialByteShift = 24;
    static constexpr int SpreadModulus = 53;
    static constexpr int ByteContextSlots = SpreadModulus + 1;
    static constexpr std::uint32_t WideFrom = 1u << PartialByteShift; // the smallest wide Mask
};

// The slots a small job touches in a large table, kept in an open-addressing map by their
// index. A few thousand bytes' lookups scatter over most pages of a 512 MiB table, and each
// new page costs two faults (read, then written); the map holds the same slots in at most
// 16 MiB. Entries never move, so references to them stay valid until the map is emptied
// into the table.
class TSparseSlots {
public:
    // Room for 2^Bits entries; full at half of that. Throws std::bad_alloc.
    explicit TSparseSlots(int Bits)
        : EntryMask((1u << Bits) - 1), Shift(32 - Bits),
          Entries(static_cast<TEntry*>(std::calloc(std::size_t(EntryMask) + 1, sizeof(TEntry))))
    {
        if (!Entries)
            throw std::bad_alloc();
    }
    ~TSparseSlots() { std::free(Entries); }
    TSparseSlots(const TSparseSlots&) = delete;
    TSparseSlots& operator=(const TSparseSlots&) = delete;

    // The slot at Index, empty (all zero) when new.
    TSlot& At(std::uint32_t Index)
    {
        for (std::uint32_t h = (Index * 0x9E3779B1u) >> Shift;; h = (h + 1) & EntryMask) {
            TEntry& E = Entries[h];
            if (E.Tag == Index + 1)
                return E.Slot;
            if (E.Tag == 0) {
                E.Tag = Index + 1;
                ++Count;
                return E.Slot;
            }
        }
    }
    // Half full: the coder moves to the table before the next byte, which adds at most
    // 8 * 14 * 2 entries (a find may add both slots of its bucket); the smallest map has
    // room for 2048 more.
    bool Full() const { return Count > (EntryMask + 1) / 2; }

    // Writes every slot held into Slots, and moves the given references along.
    void MoveTo(TSlot* Slots, TSlot** Refs, int RefCount) const
    {
        const auto Begin = reinterpret_cast<std::uintptr_t>(Entries);
        const auto End = reinterpret_cast<std::uintptr_t>(Entries + EntryMask + 1);
        for (int r = 0; r < RefCount; ++r) {
            const auto At = reinterpret_cast<std::uintptr_t>(Refs[r]);
            if (At >= Begin && At < End)
                Refs[r] = &Slots[Entries[(At - Begin) / sizeof(TEntry)].Tag - 1];
        }
        for (std::uint32_t h = 0; h <= EntryMask; ++h)
            if (Entries[h].Tag)
                Slots[Entries[h].Tag - 1] = Entries[h].Slot;
    }

private:
    struct TEntry {
        std::uint32_t Tag; // Index + 1; 0: free
        TSlot Slot;
    };
    const std::uint32_t EntryMask;
    const int Shift;
    std::uint32_t Count = 0;
    TEntry* const Entries;
};

// The shared table of the orders 2 and above: 2^HashBits + 1 slots searched in buckets of
// two adjacent slots (the extra slot completes the bucket at Mask). 4 MiB to 512 MiB.
// The slots are allocated zeroed and lazily, so a small job touches only what it uses; a
// small job on a large table keeps its slots in a TSparseSlots map instead (see Plan), and
// moves them into the table if it outgrows the map. Find and the prefetches take Sparse as
// a template argument, so the dense path carries no test of it.
class THashTable {
public:
    // Throws std::bad_alloc when the slots cannot be allocated.
    explicit THashTable(int HashBits)
        : Mask((1u << HashBits) - 1), Bytes(((std::size_t(Mask) + 2) * sizeof(TSlot) + Huge - 1) & ~(Huge - 1)),
          Slots(MapZeroed(Bytes))
    {
        if (!Wide)
            AdviseHugePages();
    }
    ~THashTable() { munmap(Slots, Bytes); }
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;

    template <bool Sparse = false>
    TSlot& Find(std::uint32_t Key)
    {
        const std::uint32_t Check = Key >> 16;
        const std::uint32_t Index = Key & Mask;
        TSlot& First = Slot<Sparse>(Index);
        // Most lookups end at the first slot, so it is tested first, as one word: the check
        // in the low half, the counts (0 when empty) in the high half.
        const std::uint32_t A = Word(First);
        if ((A & 0xFFFF) == Check && A > 0xFFFF)
            return First;
        TSlot* Claimed = &First;
        if (A > 0xFFFF) {
            TSlot& Second = Slot<Sparse>(Index + 1);
            const std::uint32_t B = Word(Second);
            if ((B & 0xFFFF) == Check && B > 0xFFFF)
                return Second;
            // An empty second slot is claimed; else the smaller sum goes, the first on a tie.
            if (Sum(B) < Sum(A))
                Claimed = &Second;
        }
        *Claimed = TSlot{static_cast<std::uint16_t>(Check), 0, 0};
        return *Claimed;
    }

    // The bucket of every bit context that follows the byte context ByteHash: ahead of the
    // first bit of that byte, so that the table's memory latency overlaps the other orders'
    // work instead of stalling each bit. In a table that is not wide the buckets lie within
    // TKeyLayout::ByteContextSlots slots from ByteHash on; in a wide one only the first bit's
    // group is fetched here.
    // Always inlined: a function made of prefetches alone looks free of effects to the
    // optimiser, which then deletes every call to it.
    [[gnu::always_inline]] void PrefetchByteContext(std::uint32_t ByteHash) const
    {
        constexpr std::uint32_t LastBucket = TKeyLayout::ByteContextSlots - 2;
        const std::uint32_t First = (ByteHash + (Wide ? 1u << TKeyLayout::PartialByteShift : 0u)) & Mask;
        for (std::uint32_t s = 0; s <= LastBucket; s += 16)
            __builtin_prefetch(&Slots[(First + s) & Mask], 1);
        __builtin_prefetch(&Slots[((First + LastBucket) & Mask) + 1], 1); // its second slot
    }
    // The bucket of one key, ahead of its Find.
    [[gnu::always_inline]] void Prefetch(std::uint32_t Key) const { __builtin_prefetch(&Slots[Key & Mask], 1); }

    // Sets the table up for a job of about Lookups finds (0: unknown). Every bit looks up
    // random slots; with 4 KiB pages nearly each lookup also misses the address translation
    // caches. 2 MiB pages remove most of that, at the price of zeroing each 2 MiB page in
    // full when first touched: up to 64 MiB that costs a small job a few milliseconds, and
    // the constructor asks for them. A larger table gets them for a job of more than
    // MaxSparseLookups, which touches nearly every page anyway; a smaller job uses the map,
    // at two entries per lookup.
    void Plan(std::int64_t Lookups)
    {
        if (!Wide || Lookups <= 0)
            return;
        if (Lookups > MaxSparseLookups) {
            AdviseHugePages();
            return;
        }
        int Bits = 12;
        while ((std::int64_t(1) << Bits) < 2 * Lookups)
            ++Bits;
        Sparse = std::make_unique<TSparseSlots>(Bits);
    }
    bool IsSparse() const { return Sparse != nullptr; }
    bool SparseFull() const { return Sparse->Full(); }
    // Moves the map's slots into the table and the given references with them; from now on
    // only Find<false> may be used.
    void LeaveSparse(TSlot** Refs, int RefCount)
    {
        Sparse->MoveTo(Slots, Refs, RefCount);
        Sparse.reset();
    }

    static constexpr std::int64_t MaxSparseLookups = std::int64_t(1) << 20;

private:
    template <bool IsSparse>
    TSlot& Slot(std::uint32_t Index)
    {
        if constexpr (IsSparse)
            return Sparse->At(Index);
        else
            return Slots[Index];
    }
    static constexpr std::size_t Huge = std::size_t(1) << 21;

    // Zeroed pages on first touch, the whole table in 2 MiB pages when asked: aligned to
    // them, as an allocator's block is not. (Unaligned, up to 2 MiB at each end stayed in
    // 4 KiB pages, each faulted twice, read then written; with a worker on the other core,
    // every second fault also interrupted it to flush its address translations.)
    static TSlot* MapZeroed(std::size_t Bytes)
    {
        void* const Area = mmap(nullptr, Bytes + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Area == MAP_FAILED)
            throw std::bad_alloc();
        const auto Start = reinterpret_cast<std::uintptr_t>(Area);
        const auto Begin = (Start + Huge - 1) & ~(Huge - 1);
        if (Begin > Start)
            munmap(Area, Begin - Start);
        if (Start + Huge > Begin)
            munmap(reinterpret_cast<void*>(Begin + Bytes), Start + Huge - Begin);
        return reinterpret_cast<TSlot*>(Begin);
    }
    void AdviseHugePages() { madvise(Slots, Bytes, MADV_HUGEPAGE); }

public:
    const std::uint32_t Mask;
    // The PartialByte term of a key reaches the index. These are also the tables of 128 MiB
    // and more, which a small job keeps sparse and a large one maps in 2 MiB pages (Plan).
    const bool Wide = Mask >= TKeyLayout::WideFrom;

private:
    const std::size_t Bytes; // mapped: the slots rounded up to 2 MiB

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
    std::unique_ptr<TSparseSlots> Sparse;
};
