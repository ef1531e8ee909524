#pragma once
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace vorkal {

// Where the model's table lives. The table is up to 512 MiB, of which a small job touches
// little: Allocate gives Bytes (a multiple of 2 MiB) zeroed, best as pages zeroed when first
// touched, aligned to 2 MiB, or null; Release gives them back. AdviseLarge asks for 2 MiB
// pages over the area, a hint only. The platform layer has one with the system's own calls;
// the default needs nothing but the C library.
struct TTableMemory {
    void* (*Allocate)(std::size_t Bytes);
    void (*Release)(void* Area, std::size_t Bytes);
    void (*AdviseLarge)(void* Area, std::size_t Bytes);
};
const TTableMemory& DefaultTableMemory();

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

// How the coder reaches a table's slots. Chosen per job (and again when a job leaves the
// sparse map), and passed to Find and the prefetches as a template argument, so the per-bit
// path carries no test of it, and a wide table's placement is shifts by constants.
enum class TTableForm : std::uint8_t {
    Narrow, // at most 2^24 slots: a slot lies at its index
    Wide2,  // 2^25 slots: a slot lies where Place puts it, in rows of 2 groups
    Wide4,  // 2^26 slots, rows of 4 groups
    Wide8,  // 2^27 slots, rows of 8 groups
    Sparse, // a table whose slots a small job keeps in a TSparseSlots map
};
constexpr bool IsWide(TTableForm Form) { return Form >= TTableForm::Wide2 && Form <= TTableForm::Wide8; }
// log2 of the groups of a row of a wide form (THashTable::Place).
constexpr int GroupBitsOf(TTableForm Form) { return IsWide(Form) ? int(Form) - int(TTableForm::Wide2) + 1 : 0; }
// A wide byte context's rows fill at most 14 cache lines up to 4 groups: fetched whole, they
// serve every bit of the byte. With 8 groups that is 27 lines per order, and the coder
// fetches the buckets bit by bit instead.
constexpr bool WholeByteContext(TTableForm Form) { return GroupBitsOf(Form) <= 2; }

// Calls F with the form as a compile-time constant (std::integral_constant).
template <class TFunction>
decltype(auto) WithForm(TTableForm Form, TFunction&& F)
{
    switch (Form) {
    case TTableForm::Narrow:
        return F(std::integral_constant<TTableForm, TTableForm::Narrow>{});
    case TTableForm::Wide2:
        return F(std::integral_constant<TTableForm, TTableForm::Wide2>{});
    case TTableForm::Wide4:
        return F(std::integral_constant<TTableForm, TTableForm::Wide4>{});
    case TTableForm::Wide8:
        return F(std::integral_constant<TTableForm, TTableForm::Wide8>{});
    case TTableForm::Sparse:
        break;
    }
    return F(std::integral_constant<TTableForm, TTableForm::Sparse>{});
}

// The slots a small job touches in a table, kept in an open-addressing map by their index. A
// few thousand bytes' lookups scatter over most pages of a 512 MiB table, and each new page
// costs two faults (read, then written), or zeroing 2 MiB in a table of 2 MiB pages; the map
// holds the same slots in at most 16 MiB. Entries never move, so references to them stay valid until the map is emptied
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
    // What a map of 2^Bits entries allocates.
    static constexpr std::size_t BytesFor(int Bits) { return (std::size_t(1) << Bits) * sizeof(TEntry); }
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

    // Writes every slot held into the table, where SlotAt(Index) gives the slot of Index, and
    // moves the given references along.
    template <class TSlotAt>
    void MoveTo(TSlotAt SlotAt, TSlot** Refs, int RefCount) const
    {
        const auto Begin = reinterpret_cast<std::uintptr_t>(Entries);
        const auto End = reinterpret_cast<std::uintptr_t>(Entries + EntryMask + 1);
        for (int r = 0; r < RefCount; ++r) {
            const auto At = reinterpret_cast<std::uintptr_t>(Refs[r]);
            if (At >= Begin && At < End)
                Refs[r] = &SlotAt(Entries[(At - Begin) / sizeof(TEntry)].Tag - 1);
        }
        for (std::uint32_t h = 0; h <= EntryMask; ++h)
            if (Entries[h].Tag)
                SlotAt(Entries[h].Tag - 1) = Entries[h].Slot;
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
// The slots are allocated zeroed and lazily; a small job keeps its slots in a TSparseSlots
// map instead (see Plan), and moves them into the table if it outgrows the map.
//
// Buckets, indexes and Find are the same in every form; a wide table only stores its slots
// in another order (Place): index i at (i mod 2^24) * 2^GroupBits + i / 2^24. A byte context's
// keys differ in the PartialByte term, which lands in i / 2^24, and in Spread, which lands in
// the low bits: stored in index order they lie in up to 8 areas 64 MiB apart; placed, all
// within 54 rows of 2^GroupBits slots, and a bucket's two slots one row apart.
class THashTable {
public:
    // Throws std::bad_alloc when the slots cannot be allocated.
    explicit THashTable(int HashBits, const TTableMemory& Memory = DefaultTableMemory())
        : Mask((1u << HashBits) - 1), Bytes(((std::size_t(Mask) + 2) * sizeof(TSlot) + Huge - 1) & ~(Huge - 1)),
          Memory(Memory), Slots(Allocate(Memory, Bytes))
    {
        if (!Wide)
            AdviseHugePages();
    }
    ~THashTable() { Memory.Release(Slots, Bytes); }
    // The most memory a table of 2^HashBits slots maps while it lives: its slots, the 2 MiB
    // its mapping is aligned by for a moment, and in a wide table a small job's map (Plan).
    static constexpr std::size_t MostBytes(int HashBits)
    {
        const std::size_t Slots = ((std::size_t(1) << HashBits) + 1) * sizeof(TSlot);
        const std::size_t Mapped = (Slots + Huge - 1) & ~(Huge - 1);
        const bool WideTable = (std::uint32_t(1) << HashBits) - 1 >= TKeyLayout::WideFrom;
        return Mapped + Huge +
               (WideTable ? TSparseSlots::BytesFor(SparseBits(MaxSparseLookups)) : NarrowSparseBytes(Mapped));
    }
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;

    template <TTableForm Form = TTableForm::Narrow>
    [[gnu::always_inline]] TSlot& Find(std::uint32_t Key)
    {
        const std::uint32_t Check = Key >> 16;
        const std::uint32_t Index = Key & Mask;
        TSlot& First = Slot<Form>(Index);
        // Most lookups end at the first slot, so it is tested first, as one word: the check
        // in the low half, the counts (0 when empty) in the high half.
        const std::uint32_t A = Word(First);
        if ((A & 0xFFFF) == Check && A > 0xFFFF)
            return First;
        TSlot* Claimed = &First;
        if (A > 0xFFFF) {
            TSlot& Second = SecondSlot<Form>(First, Index);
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
    // work instead of stalling each bit. In a narrow table the buckets lie within
    // TKeyLayout::ByteContextSlots slots from ByteHash on; in a wide one within as many rows:
    // all of them if WholeByteContext(Form), else only the first bit's bucket (the coder
    // fetches the others bit by bit). Not for a sparse table.
    // Always inlined: a function made of prefetches alone looks free of effects to the
    // optimiser, which then deletes every call to it.
    template <TTableForm Form>
    [[gnu::always_inline]] void PrefetchByteContext(std::uint32_t ByteHash) const
    {
        if constexpr (IsWide(Form)) {
            constexpr int GroupBits = GroupBitsOf(Form);
            if constexpr (WholeByteContext(Form)) {
                const std::uint32_t First = Place<Form>(ByteHash & Mask) & ~((1u << GroupBits) - 1);
                for (std::uint32_t s = 0; s < (std::uint32_t(TKeyLayout::ByteContextSlots) << GroupBits); s += 16)
                    __builtin_prefetch(&Slots[First + s], 1);
            } else {
                const std::uint32_t First = Place<Form>((ByteHash + (1u << TKeyLayout::PartialByteShift) + 1) & Mask);
                __builtin_prefetch(&Slots[First], 1);
                __builtin_prefetch(&Slots[First + (1u << GroupBits)], 1); // the row of its second slot
            }
        } else {
            constexpr std::uint32_t LastBucket = TKeyLayout::ByteContextSlots - 2;
            for (std::uint32_t s = 0; s <= LastBucket; s += 16)
                __builtin_prefetch(&Slots[(ByteHash + s) & Mask], 1);
            __builtin_prefetch(&Slots[((ByteHash + LastBucket) & Mask) + 1], 1); // its second slot
        }
    }
    // In a wide table, the buckets of the next bit's two candidates: Key and, unless Spread
    // wraps, Key + (1 << PartialByteShift) + 1, placed one row and one group further.
    template <TTableForm Form>
    [[gnu::always_inline]] void PrefetchCandidateBits(std::uint32_t Key) const
    {
        const std::uint32_t First = Place<Form>(Key & Mask);
        __builtin_prefetch(&Slots[First], 1);
        __builtin_prefetch(&Slots[First + (1u << GroupBitsOf(Form)) + 1], 1);
    }
    // The bucket of one key, ahead of its Find. Not for a sparse table.
    template <TTableForm Form>
    [[gnu::always_inline]] void Prefetch(std::uint32_t Key) const
    {
        __builtin_prefetch(&Slots[IsWide(Form) ? Place<Form>(Key & Mask) : Key & Mask], 1);
    }

    // Sets the table up for a job of about Lookups finds (0: unknown). Every bit looks up
    // random slots; with 4 KiB pages nearly each lookup also misses the address translation
    // caches. 2 MiB pages remove most of that, at the price of zeroing each 2 MiB page in
    // full when first touched. A table below 128 MiB asks for them in the constructor; a
    // larger one for a job of more than MaxSparseLookups, which touches nearly every page
    // anyway. A smaller job uses the map instead, at two entries per lookup: on a large table
    // up to MaxSparseLookups, on a smaller one while the map is at most an eighth of the
    // table (zeroing 16 MiB of pages took most of the time of a 1 KB file at the fastest
    // preset).
    void Plan(std::int64_t Lookups)
    {
        if (Lookups <= 0)
            return;
        const bool SmallJob = Wide ? Lookups <= MaxSparseLookups
                                   : TSparseSlots::BytesFor(SparseBits(Lookups)) <= NarrowSparseBytes(Bytes);
        if (SmallJob)
            Sparse = std::make_unique<TSparseSlots>(SparseBits(Lookups));
        else if (Wide)
            AdviseHugePages();
    }
    bool IsSparse() const { return Sparse != nullptr; }
    TTableForm Form() const
    {
        return Sparse ? TTableForm::Sparse
               : Wide ? TTableForm(int(TTableForm::Wide2) + GroupBits - 1)
                      : TTableForm::Narrow;
    }
    bool SparseFull() const { return Sparse->Full(); }
    // Moves the map's slots into the table and the given references with them; from now on
    // Form() is the table's wide form, and only it may be used.
    void LeaveSparse(TSlot** Refs, int RefCount)
    {
        Sparse->MoveTo(
            [this](std::uint32_t Index) -> TSlot& { return Slots[Index > Mask ? Index : Place(Index, GroupBits)]; },
            Refs, RefCount);
        Sparse.reset();
    }

    static constexpr std::int64_t MaxSparseLookups = std::int64_t(1) << 20;

private:
    // The largest map of a table below 128 MiB that maps Mapped bytes.
    static constexpr std::size_t NarrowSparseBytes(std::size_t Mapped) { return Mapped / 8; }
    // The map of a small job of Lookups finds: two entries per find, 2^12 at least.
    static constexpr int SparseBits(std::int64_t Lookups)
    {
        int Bits = 12;
        while ((std::int64_t(1) << Bits) < 2 * Lookups)
            ++Bits;
        return Bits;
    }
    // Where a wide table of 2^GroupBits groups a row stores index i (below Mask + 1). The
    // group lands in the low bits the shift leaves zero, so adding it is the same as or-ing it,
    // and folds into an address.
    static constexpr std::uint32_t Place(std::uint32_t Index, int GroupBits)
    {
        return ((Index & (TKeyLayout::WideFrom - 1)) << GroupBits) + (Index >> TKeyLayout::PartialByteShift);
    }
    template <TTableForm Form>
    static constexpr std::uint32_t Place(std::uint32_t Index)
    {
        return Place(Index, GroupBitsOf(Form));
    }
    // The slot of Index, 0..Mask.
    template <TTableForm Form>
    TSlot& Slot(std::uint32_t Index)
    {
        if constexpr (Form == TTableForm::Sparse)
            return Sparse->At(Index);
        else if constexpr (IsWide(Form))
            return Slots[Place<Form>(Index)];
        else
            return Slots[Index];
    }
    // The slot of Index + 1, First being the slot of Index: the next row in a wide table,
    // unless Index ends its row of indexes (or is Mask, whose bucket ends in the extra slot).
    template <TTableForm Form>
    TSlot& SecondSlot(TSlot& First, std::uint32_t Index)
    {
        if constexpr (Form == TTableForm::Sparse)
            return Sparse->At(Index + 1);
        else if constexpr (IsWide(Form)) {
            if ((Index & (TKeyLayout::WideFrom - 1)) != TKeyLayout::WideFrom - 1) [[likely]]
                return (&First)[std::size_t(1) << GroupBitsOf(Form)];
            return Slots[Index == Mask ? Index + 1 : Place<Form>(Index + 1)];
        } else
            return (&First)[1];
    }
    static constexpr std::size_t Huge = std::size_t(1) << 21;

    static TSlot* Allocate(const TTableMemory& Memory, std::size_t Bytes)
    {
        void* const Area = Memory.Allocate(Bytes);
        if (!Area)
            throw std::bad_alloc();
        return static_cast<TSlot*>(Area);
    }
    void AdviseHugePages() { Memory.AdviseLarge(Slots, Bytes); }

public:
    const std::uint32_t Mask;
    // The PartialByte term of a key reaches the index. These are also the tables of 128 MiB
    // and more, which a small job keeps sparse and a large one maps in 2 MiB pages (Plan).
    const bool Wide = Mask >= TKeyLayout::WideFrom;
    // log2 of the number of groups, the slots of one row in a wide table (Place)
    const int GroupBits = Wide ? std::countr_zero(Mask + 1) - TKeyLayout::PartialByteShift : 0;

private:
    const std::size_t Bytes; // allocated: the slots rounded up to 2 MiB
    const TTableMemory Memory;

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

} // namespace vorkal
