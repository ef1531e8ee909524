#pragma once
#include "engine/HashTable.h"
#include <cstdint>
#include <cstring>

// Bitwise context model of orders 0..MaxOrder (N = MaxOrder + 1 orders, 3..16).
// Orders 0 and 1 are indexed directly (1 KiB and 256 KiB); orders 2 and above share the
// hashed table. The prediction is the fixed weighted sum of the counts, weight (i + 1)^2.
// Nothing is reset during a job; the state carries over from block to block.
//
// The per-bit steps are templates on the number of orders: the coder instantiates them for
// the presets' orders, where the loops unroll and the weights become constants, and uses
// Orders = 0 (the count read from OrderCount) for every other setting. Both compute the same.
class TModel {
public:
    static constexpr int MaxOrders = 16;

    // Params = {HashBits 20..27, MaxOrder 2..15}. Throws std::bad_alloc from the table.
    explicit TModel(const std::int32_t Params[2]);

    // Counts bit y in the current slots and moves every context on by one bit.
    template <int Orders = 0>
    void Update(int y);
    // Chance that the next bit is 1, 0..4095.
    template <int Orders = 0>
    int Predict() const;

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
    static const std::uint32_t* const CountStep[2];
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
        0xFFFFFFFFu,         (100 / 1 + 1) << 16,  (100 / 2 + 1) << 16,  (100 / 3 + 1) << 16,
        (100 / 4 + 1) << 16,  (100 / 5 + 1) << 16,  (100 / 6 + 1) << 16,  (100 / 7 + 1) << 16,
        (100 / 8 + 1) << 16,  (100 / 9 + 1) << 16,  (100 / 10 + 1) << 16, (100 / 11 + 1) << 16,
        (100 / 12 + 1) << 16, (100 / 13 + 1) << 16, (100 / 14 + 1) << 16, (100 / 15 + 1) << 16,
    };

    const std::int32_t OrderCount;
    TSlot Order0[256] = {};
    TSlot Order1[65536] = {};
    THashTable Hash;
    std::int32_t Weight[MaxOrders] = {};
    std::uint32_t ContextHash[MaxOrders] = {};
    TSlot* Current[MaxOrders] = {};
    std::int32_t Spread = 1;      // PartialByte mod 53
    std::int32_t PartialByte = 1; // bits of the current byte behind a leading 1: 1..255
    std::int32_t LastByte = 0;    // the last whole byte
};

template <int Orders>
inline void TModel::Update(int y)
{
    const int N = Orders ? Orders : OrderCount;
    const std::uint32_t* const Step = CountStep[y];
    for (int i = N - 1; i >= 0; --i) {
        // Read afresh for each order: two orders may share a slot.
        TSlot& S = *Current[i];
        const std::uint32_t Once = Step[Counts(S)];
        // A confident order counts the bit twice and keeps the orders below it from counting.
        if (Once >= ConfidentFrom[i]) {
            SetCounts(S, Step[Once & 0xFFFF]);
            break;
        }
        SetCounts(S, Once);
    }
    Spread = 2 * Spread + y;
    if (Spread >= 53)
        Spread -= 53;
    PartialByte = 2 * PartialByte + y;
    if (PartialByte >= 256) {
        // Downward, so ContextHash[j - 1] is still the hash from before this byte.
        for (int j = N - 1; j >= 1; --j)
            ContextHash[j] = (ContextHash[j - 1] + std::uint32_t(PartialByte)) * 987660757u;
        LastByte = PartialByte - 256;
        PartialByte = 1;
        Spread = 1;
        for (int j = 2; j < N; ++j)
            Hash.PrefetchByteContext(ContextHash[j]);
    }
    Current[0] = &Order0[PartialByte];
    Current[1] = &Order1[LastByte * 256 + PartialByte];
    const std::uint32_t BitContext = (std::uint32_t(PartialByte) << 24) + std::uint32_t(Spread);
    for (int i = 2; i < N; ++i)
        Current[i] = &Hash.Find(ContextHash[i] + BitContext);
    // A wide table spreads one byte context over several groups: fetch both possible
    // buckets of the next bit of each order while this bit is being coded.
    if (Hash.Wide && PartialByte < 128) {
        const int NextSpread = 2 * Spread >= 53 ? 2 * Spread - 53 : 2 * Spread;
        const std::uint32_t Key0 = (std::uint32_t(2 * PartialByte) << 24) + std::uint32_t(NextSpread);
        const std::uint32_t Key1 = Key0 + (1u << 24) + (NextSpread == 52 ? -52u : 1u);
        for (int i = 2; i < N; ++i) {
            Hash.Prefetch(ContextHash[i] + Key0);
            Hash.Prefetch(ContextHash[i] + Key1);
        }
    }
}

template <int Orders>
inline int TModel::Predict() const
{
    const int N = Orders ? Orders : OrderCount;
    std::int32_t a = 1, b = 1;
    for (int i = 0; i < N; ++i) {
        // With Orders known the weight is a constant.
        const std::int32_t W = Orders ? (i + 1) * (i + 1) : Weight[i];
        a += Current[i]->N0 * W;
        b += Current[i]->N1 * W;
    }
    return (b * 4095) / (a + b);
}
