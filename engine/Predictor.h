#pragma once
#include "engine/Model.h"
#include <cstdint>
#include <initializer_list>

// A secondary estimation cell: the probability Ones / Total, scaled counts, Total 5..254
// between updates.
struct TSseCell {
    std::uint8_t Ones;
    std::uint8_t Total;
};

// Refines the model's 12-bit probability: stretch it (fixed logarithmic table, 0..1023),
// interpolate the two cells around it in one of 1024 small contexts of 33 cells, and mix
// the result three to one with the model's own probability. Tables: 8 KiB + 66 KiB.
class TPredictor {
public:
    explicit TPredictor(const std::int32_t Params[2]);

    // The two cells that produced Pr learn the bit y just coded.
    void UpdateSse(int y);
    // Sets Pr for the next bit from the model's prediction pm (0..4095).
    void Refine(int pm);

    TModel Model;
    std::int16_t Stretch[4096];
    TSseCell Sse[1024][33];
    std::int32_t Pr = 2048;          // chance that the next bit is 1, 0..4095
    std::int32_t StretchedPr = 512;  // Stretch of the last refined prediction, 0..1023
    std::int32_t SseContext = 0;     // context of the last refinement, 0..1023
};

inline void TPredictor::UpdateSse(int y)
{
    TSseCell* const Cell = &Sse[SseContext][StretchedPr >> 5];
    for (TSseCell* C : {Cell, Cell + 1}) {
        C->Ones = static_cast<std::uint8_t>(C->Ones + y);
        if (++C->Total == 255) {
            C->Total = 127;
            C->Ones >>= 1;
        }
    }
}

inline void TPredictor::Refine(int pm)
{
    SseContext = Model.PartialByte * 4 + (Model.LastByte >> 6);
    StretchedPr = Stretch[pm];
    const int j = StretchedPr >> 5;
    const int w = StretchedPr & 31;
    const TSseCell* const Cell = &Sse[SseContext][j];
    const std::int32_t pA = (Cell[0].Ones * 262144 + 4096) / (Cell[0].Total * 64 + 2);
    const std::int32_t pB = (Cell[1].Ones * 262144 + 4096) / (Cell[1].Total * 64 + 2);
    const std::int32_t Refined = (pA * (32 - w) + pB * w) >> 5;
    Pr = (3 * Refined + pm) >> 2;
}
