#pragma once
#include "engine/HashTable.h"
#include <array>
#include <cstdint>
#include <cstring>

namespace vorkal {

// Where a bit lies in its byte, when the caller knows it: the byte's last bit moves every
// context on to the next byte, the others never do.
enum class TBitPlace : std::uint8_t { Any, Inner, Last };

// What moves with every bit: the contexts and the slots they refer to. TModel holds it;
// the coder works on a copy of it for the length of a byte, so that it stays in registers
// (see TCodec::Load).
struct TModelState {
    static constexpr int MaxOrders = 16;

    std::uint32_t ContextHash[MaxOrders] = {};
    TSlot* Current[MaxOrders] = {};
    std::int32_t PartialByte = 1; // bits of the current byte behind a leading 1: 1..255
    std::int32_t LastByte = 0;    // the last whole byte
};

// Bitwise context model of orders 0..MaxOrder (N = MaxOrder + 1 orders, 3..16).
// Orders 0 and 1 are indexed directly (1 KiB and 256 KiB); orders 2 and above share the
// hashed table. The prediction is the fixed weighted sum of the counts, weight (i + 1)^2.
// Nothing is reset during a job; the state carries over from block to block.
//
// The per-bit steps are templates on the number of orders: the coder instantiates them for
// the presets' orders, where the loops unroll and the weights become constants, and uses
// Orders = 0 (the count read from OrderCount) for every other setting. Both compute the same.
// Each step also comes in a form that works on a given state instead of the model's own.
class TModel : public TModelState {
public:
    // Params = {HashBits 20..27, MaxOrder 2..15}. Throws std::bad_alloc from the table.
    explicit TModel(const std::int32_t Params[2], const TTableMemory& Memory = DefaultTableMemory());

    // Counts bit y in the current slots and moves every context on by one bit. Form: the
    // table's (THashTable::Form). FetchByte: at a byte boundary, prefetch the new byte
    // context's buckets (the encoder fetched them a byte earlier). Place: where y lies in its
    // byte, if known.
    void Update(int y)
    {
        WithForm(Hash.Form(), [&](auto Form) { Update<0, Form, true, TBitPlace::Any>(*this, y); });
    }
    template <int Orders, TTableForm Form, bool FetchByte, TBitPlace Place>
    void Update(TModelState& S, int y);
    // Chance that the next bit is 1, 0..4095.
    template <int Orders = 0>
    int Predict() const
    {
        return Predict<Orders>(*this);
    }
    template <int Orders>
    int Predict(const TModelState& S) const;

    // For the encoder, which knows the byte c it is about to code (S at its first bit): the
    // buckets of the byte after it, a whole byte ahead instead of at the byte boundary where
    // the decoder first knows them; and, in a wide table whose byte contexts are too large to
    // fetch whole (WholeByteContext), the buckets of c's later bits.
    template <int Orders, TTableForm Form>
    [[gnu::always_inline]] void PrefetchAhead(const TModelState& S, int c) const;
    // For the decoder, two bits before the end of a byte (S.PartialByte 64..127): the first
    // bucket of each of the four bytes that may follow, two bits ahead of the byte boundary.
    template <int Orders, TTableForm Form>
    [[gnu::always_inline]] void PrefetchCandidates(const TModelState& S) const;
    // For the decoder, with a wide table whose byte contexts are too large to fetch whole at
    // the byte boundary (WholeByteContext): both possible buckets of the next bit
    // of each order, fetched while this bit is being coded. (The encoder fetched them at the
    // start of the byte.)
    template <int Orders, TTableForm Form>
    [[gnu::always_inline]] void PrefetchNextBit(const TModelState& S) const;

    // The part of a hashed order's key that names the bit within its byte: PartialByte above
    // the index, and PartialByte mod SpreadModulus in it. One load per bit instead of keeping
    // the remainder up to date bit by bit.
    static constexpr std::array<std::uint32_t, 256> BitKey = [] {
        std::array<std::uint32_t, 256> Table{};
        for (std::uint32_t PartialByte = 0; PartialByte < 256; ++PartialByte)
            Table[PartialByte] =
                (PartialByte << TKeyLayout::PartialByteShift) + PartialByte % TKeyLayout::SpreadModulus;
        return Table;
    }();
    static std::uint32_t BitContext(int PartialByte) { return BitKey[std::size_t(PartialByte)]; }

    // The hash of order j after a byte, from order j - 1's before it (Whole = 256 + byte).
    static constexpr std::uint32_t NextByteHash(std::uint32_t Lower, int Whole)
    {
        return (Lower + std::uint32_t(Whole)) * 987660757u;
    }

    static constexpr void Count(TSlot& S, int y)
    {
        // The same rule for both bits, on the count that grows and the one that shrinks.
        const std::uint8_t Grow = y ? S.N1 : S.N0;
        const std::uint8_t Shrink = y ? S.N0 : S.N1;
        const auto Grown = static_cast<std::uint8_t>(Grow + (Grow < 255));
        const auto Shrunk = static_cast<std::uint8_t>(Shrink - (Shrink > 2) * (Shrink >> 1));
        S.N0 = y ? Shrunk : Grown;
        S.N1 = y ? Grown : Shrunk;
    }

    // Count for every pair of counts, by bit: CountStep[y][Counts(S)] holds the new
    // Counts(S) in its low 16 bits and the new N0 + N1 above. The per-bit path counts with
    // one load instead of the selects, the saturation and the halving (2 x 256 KiB, built
    // at compile time from Count itself).
    static const std::array<std::array<std::uint32_t, 65536>, 2> CountStep;
    // N0 and N1 of a slot as one 16-bit word, N0 in the low byte.
    static std::uint32_t Counts(const TSlot& S)
    {
        std::uint16_t v;
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(&S) + 2, 2);
        return v;
    }
    static void SetCounts(TSlot& S, std::uint32_t Step)
    {
        const auto v = static_cast<std::uint16_t>(Step);
        std::memcpy(reinterpret_cast<unsigned char*>(&S) + 2, &v, 2);
    }
    // Order i counts twice and stops the orders below it once N0 + N1 > 100 / i, that is
    // once a CountStep entry reaches ConfidentFrom[i]. Never for order 0.
    static constexpr std::uint32_t ConfidentFrom[MaxOrders] = {
        0xFFFFFFFFu,          (100 / 1 + 1) << 16,  (100 / 2 + 1) << 16,  (100 / 3 + 1) << 16,
        (100 / 4 + 1) << 16,  (100 / 5 + 1) << 16,  (100 / 6 + 1) << 16,  (100 / 7 + 1) << 16,
        (100 / 8 + 1) << 16,  (100 / 9 + 1) << 16,  (100 / 10 + 1) << 16, (100 / 11 + 1) << 16,
        (100 / 12 + 1) << 16, (100 / 13 + 1) << 16, (100 / 14 + 1) << 16, (100 / 15 + 1) << 16,
    };

    const std::int32_t OrderCount;
    TSlot Order0[256] = {};
    TSlot Order1[65536] = {};
    THashTable Hash;
    std::int32_t Weight[MaxOrders] = {};
};

template <int Orders, TTableForm Form, bool FetchByte, TBitPlace Place>
[[gnu::always_inline]] inline void TModel::Update(TModelState& S, int y)
{
    const int N = Orders ? Orders : OrderCount;
    const std::uint32_t* const Step = CountStep[y].data();
    for (int i = N - 1; i >= 0; --i) {
        // Read afresh for each order: two orders may share a slot.
        TSlot& Slot = *S.Current[i];
        const std::uint32_t Once = Step[Counts(Slot)];
        // A confident order counts the bit twice and keeps the orders below it from counting.
        if (Once >= ConfidentFrom[i]) {
            SetCounts(Slot, Step[Once & 0xFFFF]);
            break;
        }
        SetCounts(Slot, Once);
    }
    S.PartialByte = 2 * S.PartialByte + y;
    if (Place == TBitPlace::Any ? S.PartialByte >= 256 : Place == TBitPlace::Last) {
        // Downward, so ContextHash[j - 1] is still the hash from before this byte.
        for (int j = N - 1; j >= 1; --j)
            S.ContextHash[j] = NextByteHash(S.ContextHash[j - 1], S.PartialByte);
        S.LastByte = S.PartialByte - 256;
        S.PartialByte = 1;
        if (FetchByte && Form != TTableForm::Sparse)
            for (int j = 2; j < N; ++j)
                Hash.PrefetchByteContext<Form>(S.ContextHash[j]);
    }
    S.Current[0] = &Order0[S.PartialByte];
    S.Current[1] = &Order1[S.LastByte * 256 + S.PartialByte];
    const std::uint32_t Bit = BitContext(S.PartialByte);
    for (int i = 2; i < N; ++i)
        S.Current[i] = &Hash.Find<Form>(S.ContextHash[i] + Bit);
}

template <int Orders, TTableForm Form>
inline void TModel::PrefetchAhead(const TModelState& S, int c) const
{
    const int N = Orders ? Orders : OrderCount;
    for (int j = 2; j < N; ++j)
        Hash.PrefetchByteContext<Form>(NextByteHash(S.ContextHash[j - 1], 256 + c));
    if constexpr (IsWide(Form) && !WholeByteContext(Form)) {
        for (int n = 7; n >= 1; --n) {
            const int PartialByte = (256 + c) >> n;
            for (int i = 2; i < N; ++i)
                Hash.Prefetch<Form>(S.ContextHash[i] + BitContext(PartialByte));
        }
    }
}

template <int Orders, TTableForm Form>
inline void TModel::PrefetchCandidates(const TModelState& S) const
{
    const int N = Orders ? Orders : OrderCount;
    for (int k = 0; k < 4; ++k)
        for (int j = 2; j < N; ++j)
            Hash.Prefetch<Form>(NextByteHash(S.ContextHash[j - 1], 4 * S.PartialByte + k) + BitContext(1));
}

template <int Orders, TTableForm Form>
inline void TModel::PrefetchNextBit(const TModelState& S) const
{
    if constexpr (!IsWide(Form) || WholeByteContext(Form))
        return;
    if (S.PartialByte >= 128)
        return;
    const int N = Orders ? Orders : OrderCount;
    const std::uint32_t Key0 = BitContext(2 * S.PartialByte);
    for (int i = 2; i < N; ++i)
        Hash.PrefetchCandidateBits<Form>(S.ContextHash[i] + Key0);
}

template <int Orders>
[[gnu::always_inline]] inline int TModel::Predict(const TModelState& S) const
{
    const int N = Orders ? Orders : OrderCount;
    std::int32_t a = 1, b = 1;
    for (int i = 0; i < N; ++i) {
        // With Orders known the weight is a constant.
        const std::int32_t W = Orders ? (i + 1) * (i + 1) : Weight[i];
        a += S.Current[i]->N0 * W;
        b += S.Current[i]->N1 * W;
    }
    return (b * 4095) / (a + b);
}

} // namespace vorkal
