#pragma once
#include "engine/HashTable.h"
#include <cstdint>

// Bitwise context model of orders 0..MaxOrder (N = MaxOrder + 1 orders, 3..16).
// Orders 0 and 1 are indexed directly (1 KiB and 256 KiB); orders 2 and above share the
// hashed table. The prediction is the fixed weighted sum of the counts, weight (i + 1)^2.
// Nothing is reset during a job; the state carries over from block to block.
class TModel {
public:
    static constexpr int MaxOrders = 16;

    // Params = {HashBits 20..27, MaxOrder 2..15}. Throws std::bad_alloc from the table.
    explicit TModel(const std::int32_t Params[2]);

    // Counts bit y in the current slots and moves every context on by one bit.
    void Update(int y);
    // Chance that the next bit is 1, 0..4095.
    int Predict() const;

    static void Count(TSlot& S, int y)
    {
        if (y) {
            if (S.N1 < 255)
                ++S.N1;
            if (S.N0 > 2)
                S.N0 = static_cast<std::uint8_t>(S.N0 - (S.N0 >> 1));
        } else {
            if (S.N0 < 255)
                ++S.N0;
            if (S.N1 > 2)
                S.N1 = static_cast<std::uint8_t>(S.N1 - (S.N1 >> 1));
        }
    }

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

inline void TModel::Update(int y)
{
    const int N = OrderCount;
    for (int i = N - 1; i >= 0; --i) {
        TSlot& S = *Current[i];
        Count(S, y);
        // A confident order counts the bit twice and keeps the orders below it from counting.
        if ((S.N0 + S.N1) * i > 100) {
            Count(S, y);
            break;
        }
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
    }
    Current[0] = &Order0[PartialByte];
    Current[1] = &Order1[LastByte * 256 + PartialByte];
    const std::uint32_t BitContext = (std::uint32_t(PartialByte) << 24) + std::uint32_t(Spread);
    for (int i = 2; i < N; ++i)
        Current[i] = &Hash.Find(ContextHash[i] + BitContext);
}

inline int TModel::Predict() const
{
    std::int32_t a = 1, b = 1;
    for (int i = 0; i < OrderCount; ++i) {
        a += Current[i]->N0 * Weight[i];
        b += Current[i]->N1 * Weight[i];
    }
    return (b * 4095) / (a + b);
}
