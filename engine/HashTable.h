#pragma once
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>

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
    }
    ~THashTable() { std::free(Slots); }
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;

    TSlot& Find(std::uint32_t Key)
    {
        const std::uint32_t i = Key & Mask;
        const std::uint16_t Check = static_cast<std::uint16_t>(Key >> 16);
        TSlot* const First = &Slots[i];
        TSlot* const Second = First + 1;
        for (TSlot* S : {First, Second}) {
            if (S->N0 + S->N1 == 0) {
                *S = TSlot{Check, 0, 0};
                return *S;
            }
            if (S->Check == Check)
                return *S;
        }
        TSlot* const Victim = (Second->N0 + Second->N1 < First->N0 + First->N1) ? Second : First;
        *Victim = TSlot{Check, 0, 0};
        return *Victim;
    }

    const std::uint32_t Mask;

private:
    TSlot* const Slots;
};
