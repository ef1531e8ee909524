#include "engine/Predictor.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>

namespace {

static_assert(std::endian::native == std::endian::little, "a cell's two bytes are read as one little-endian word");

// Built at compile time with the very division it replaces, so every entry is exact by
// construction. Entries with Ones > Total, which no cell ever holds, are never read.
constexpr std::array<std::uint16_t, 65536> MakeCellProbability()
{
    std::array<std::uint16_t, 65536> Table{};
    for (int Total = 0; Total < 256; ++Total)
        for (int Ones = 0; Ones < 256; ++Ones)
            Table[Ones + 256 * Total] = static_cast<std::uint16_t>((Ones * 262144 + 4096) / (Total * 64 + 2));
    return Table;
}

} // namespace

constinit const std::array<std::uint16_t, 65536> TPredictor::CellProbability = MakeCellProbability();

// The only floating point of the engine. No value lies within 0.0004 of an integer, so
// any computation in at least double precision gives the same table (built with
// -ffp-contract=off all the same).
TPredictor::TPredictor(const std::int32_t Params[2]) : Model(Params)
{
    for (int i = 0; i < 4096; ++i) {
        const float q = static_cast<float>((i + 0.5) / (4095.5 - i));
        const double v = std::log(static_cast<double>(q)) * 64.0 + 512.0;
        Stretch[i] = static_cast<std::int16_t>(std::clamp(static_cast<int>(v), 0, 1023));
    }
    // Cell j starts from the largest n whose stretched value rounds to at most j.
    TSseCell Cells[33] = {};
    int a = 33;
    for (int n = 4095; n >= 0; --n) {
        const int j0 = (Stretch[n] + 16) >> 5;
        const int Count = std::min(16777216 / ((n + 1) * (4096 - n)) + 1, 254);
        const int Ones = (n * Count + 2048) >> 12;
        for (int j = j0; j < a; ++j)
            Cells[j] = TSseCell{static_cast<std::uint8_t>(Ones), static_cast<std::uint8_t>(Count)};
        a = j0;
    }
    for (auto& Context : Sse)
        std::copy(std::begin(Cells), std::end(Cells), Context);
}
