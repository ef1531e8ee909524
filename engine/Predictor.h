#pragma once
#include "engine/Model.h"
#include <cstdint>

// A secondary estimation cell: the probability Ones / Total, scaled counts, Total 5..254
// between updates.
struct TSseCell {
    std::uint8_t Ones;
    std::uint8_t Total;
};

// Refines the model's 12-bit probability: stretch it (fixed logarithmic table, 0..1023),
// interpolate the two cells around it in one of 1024 small contexts of 33 cells, and mix
// the result three to one with the model's own probability. Tables: 8 KiB + 66 KiB, and the
// cells' probabilities (Ones * 262144 + 4096) / (Total * 64 + 2) for every pair of counts,
// 128 KiB shared by all predictors: a load instead of two divisions per bit.
class TPredictor {
public:
    explicit TPredictor(const std::int32_t Params[2]);

    // The two cells that produced Pr learn the bit y just coded.
    void UpdateSse(int y);
    // Sets Pr for the next bit from the model's prediction pm (0..4095).
    void Refine(int pm);

    TModel Model;
    // Indexed by Ones + 256 * Total. Ones never exceeds Total, so each entry used is the
    // quotient itself, at most 4095.
    static const std::uint16_t* const CellProbability;

    std::int16_t Stretch[4096];
    TSseCell Sse[1024][33];
    std::int32_t Pr = 2048;          // chance that the next bit is 1, 0..4095
    std::int32_t StretchedPr = 512;  // Stretch of the last refined prediction, 0..1023
    std::int32_t SseContext = 0;     // context of the last refinement, 0..1023
};

inline void TPredictor::UpdateSse(int y)
{
    TSseCell* const Cell = &Sse[SseContext][StretchedPr >> 5];
    for (int k = 0; k < 2; ++k) {
        TSseCell& C = Cell[k];
        C.Ones = static_cast<std::uint8_t>(C.Ones + y);
        if (++C.Total == 255) {
            C.Total = 127;
            C.Ones >>= 1;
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
    const std::int32_t pA = CellProbability[Cell[0].Ones + 256 * Cell[0].Total];
    const std::int32_t pB = CellProbability[Cell[1].Ones + 256 * Cell[1].Total];
    const std::int32_t Refined = (pA * (32 - w) + pB * w) >> 5;
    Pr = (3 * Refined + pm) >> 2;
}
