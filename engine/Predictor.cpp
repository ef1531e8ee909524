#include "engine/Predictor.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>

namespace vorkal {

namespace {

static_assert(std::endian::native == std::endian::little, "a cell's two bytes are read as one little-endian word");

constexpr std::array<std::uint16_t, 65536> MakeCellProbabilities()
{
    std::array<std::uint16_t, 65536> Table{};
    for (int Total = 0; Total < 256; ++Total)
        for (int Ones = 0; Ones <= Total; ++Ones) {
            const std::uint32_t Cell = std::uint32_t(Ones | Total << 8);
            Table[Cell] = static_cast<std::uint16_t>(TPredictor::CellProbability(Cell));
        }
    return Table;
}

} // namespace

const std::array<std::uint16_t, 65536> TPredictor::CellProbabilities = MakeCellProbabilities();

namespace {

// The only floating point of the engine. No value lies within 0.0004 of an integer, so
// any computation in at least double precision gives the same table (built with
// -ffp-contract=off all the same).
// What every job starts from is the same each time: built once, copied per job.
struct TStart {
    std::int16_t Stretch[4096];
    TSseCell Cells[33];
    std::uint16_t Probabilities[33];
};

TStart MakeStart()
{
    TStart S{};
    for (int i = 0; i < 4096; ++i) {
        const float q = static_cast<float>((i + 0.5) / (4095.5 - i));
        const double v = std::log(static_cast<double>(q)) * 64.0 + 512.0;
        S.Stretch[i] = static_cast<std::int16_t>(std::clamp(static_cast<int>(v), 0, 1023));
    }
    // Cell j starts from the largest n whose stretched value rounds to at most j.
    int a = 33;
    for (int n = 4095; n >= 0; --n) {
        const int j0 = (S.Stretch[n] + 16) >> 5;
        const int Count = std::min(16777216 / ((n + 1) * (4096 - n)) + 1, 254);
        const int Ones = (n * Count + 2048) >> 12;
        for (int j = j0; j < a; ++j)
            S.Cells[j] = TSseCell{static_cast<std::uint8_t>(Ones), static_cast<std::uint8_t>(Count)};
        a = j0;
    }
    for (int j = 0; j < 33; ++j)
        S.Probabilities[j] = static_cast<std::uint16_t>(
            TPredictor::CellProbability(std::uint32_t(S.Cells[j].Ones | S.Cells[j].Total << 8)));
    return S;
}

} // namespace

TPredictor::TPredictor(const std::int32_t Params[2], const TTableMemory& Memory) : Model(Params, Memory)
{
    static const TStart Start = MakeStart();
    std::copy(std::begin(Start.Stretch), std::end(Start.Stretch), Stretch);
    for (auto& Context : Sse)
        std::copy(std::begin(Start.Cells), std::end(Start.Cells), Context);
    for (auto& Context : SseProbability)
        std::copy(std::begin(Start.Probabilities), std::end(Start.Probabilities), Context);
}

} // namespace vorkal
