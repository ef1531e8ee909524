#pragma once
#include "engine/Model.h"
#include <array>
#include <cstdint>
#include <cstring>

namespace vorkal {

// A secondary estimation cell: the probability Ones / Total, scaled counts, Total 5..254
// between updates.
struct TSseCell {
    std::uint8_t Ones;
    std::uint8_t Total;
};

// What moves with every bit; the coder works on a copy of it over a byte, as on TModelState.
struct TPredictorState {
    std::int32_t Pr = 2048; // chance that the next bit is 1, 0..4095
    // The first of the two cells of the last refinement, as an index into the cells taken as
    // one array: its context (0..1023) * 33 + its Stretch (0..1023) / 32.
    std::int32_t Cell = 16;
};

// Refines the model's 12-bit probability: stretch it (fixed logarithmic table, 0..1023),
// interpolate the two cells around it in one of 1024 small contexts of 33 cells, and mix
// the result three to one with the model's own probability. Tables: 8 KiB of stretch, 66 KiB
// of cells, and 66 KiB of the cells' probabilities, each looked up when its cell learns: the
// decoder waits for every step between a decoded bit and the next probability, and the
// refinement then reads two probabilities instead of looking them up.
class TPredictor : public TPredictorState {
public:
    explicit TPredictor(const std::int32_t Params[2], const TTableMemory& Memory = DefaultTableMemory());

    // The two cells that produced Pr learn the bit y just coded.
    void UpdateSse(int y) { UpdateSse<false>(*this, y); }
    // FromCells: for a predictor whose refinements all read the cells (see Refine), which
    // then leaves SseProbability as it was.
    template <bool FromCells>
    void UpdateSse(const TPredictorState& P, int y);
    // Sets Pr for the next bit from the model's prediction pm (0..4095), in the context of
    // the model's state M. FromCells: the two probabilities from the cells through
    // CellProbabilities, one load more on the way to Pr but no probabilities to compute when
    // the cells learn: for the encoder, where no bit waits for the one before.
    void Refine(int pm) { Refine<false>(*this, Model, pm); }
    template <bool FromCells>
    void Refine(TPredictorState& P, const TModelState& M, int pm) const;

    TModel Model;
    // A cell's probability (Ones * 262144 + 4096) / (Total * 64 + 2), from its two bytes read
    // as one little-endian word, Ones | Total << 8; at most 4095 for Ones <= Total.
    static constexpr std::int32_t CellProbability(std::uint32_t Cell)
    {
        return static_cast<std::int32_t>(((Cell & 255) * 262144 + 4096) / ((Cell >> 8) * 64 + 2));
    }
    // CellProbability of every cell word with Ones <= Total (128 KiB): one load where a
    // probability is needed, instead of a division or a product with a reciprocal.
    static const std::array<std::uint16_t, 65536> CellProbabilities;

    std::int16_t Stretch[4096];
    TSseCell Sse[1024][33];
    std::uint16_t SseProbability[1024][33]; // CellProbability of each cell
};

template <bool FromCells>
[[gnu::always_inline]] inline void TPredictor::UpdateSse(const TPredictorState& P, int y)
{
    // Both cells as one word, Ones and Total of the first cell in its low bytes: no byte
    // carries into the next, as Ones <= Total <= 254 before the update.
    unsigned char* const Cells = reinterpret_cast<unsigned char*>(Sse) + sizeof(TSseCell) * P.Cell;
    std::uint32_t Pair;
    std::memcpy(&Pair, Cells, 4);
    Pair += 0x01000100u + std::uint32_t(y) * 0x00010001u;
    std::memcpy(Cells, &Pair, 4);
    // Rarely (a Total reaches 255 about once in 128 updates of a cell): halve that cell.
    if ((Pair & 0xFF00u) == 0xFF00u || Pair >= 0xFF000000u) {
        for (int k = 0; k < 2; ++k) {
            TSseCell& C = reinterpret_cast<TSseCell*>(Cells)[k];
            if (C.Total == 255) {
                C.Total = 127;
                C.Ones >>= 1;
            }
        }
        std::memcpy(&Pair, Cells, 4);
    }
    if (FromCells)
        return;
    const std::uint32_t Probabilities =
        std::uint32_t(CellProbabilities[Pair & 0xFFFF]) | std::uint32_t(CellProbabilities[Pair >> 16]) << 16;
    std::memcpy(reinterpret_cast<unsigned char*>(SseProbability) + 2 * P.Cell, &Probabilities, 4);
}

template <bool FromCells>
[[gnu::always_inline]] inline void TPredictor::Refine(TPredictorState& P, const TModelState& M, int pm) const
{
    const int Context = M.PartialByte * 4 + (M.LastByte >> 6);
    const int Stretched = Stretch[pm];
    P.Cell = Context * 33 + (Stretched >> 5);
    const int w = Stretched & 31;
    // Both probabilities (or both cells) in one load; pA * (32 - w) + pB * w with one product.
    std::uint32_t Pair;
    if (FromCells) {
        std::memcpy(&Pair, reinterpret_cast<const unsigned char*>(Sse) + sizeof(TSseCell) * P.Cell, 4);
        Pair = std::uint32_t(CellProbabilities[Pair & 0xFFFF]) | std::uint32_t(CellProbabilities[Pair >> 16]) << 16;
    } else
        std::memcpy(&Pair, reinterpret_cast<const unsigned char*>(SseProbability) + 2 * P.Cell, 4);
    const std::int32_t pA = std::int32_t(Pair & 0xFFFF);
    const std::int32_t pB = std::int32_t(Pair >> 16);
    const std::int32_t Refined = (pA * 32 + (pB - pA) * w) >> 5;
    P.Pr = (3 * Refined + pm) >> 2;
}

} // namespace vorkal
