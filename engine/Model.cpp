#include "engine/Model.h"
#include <array>
#include <bit>

namespace vorkal {

namespace {

static_assert(std::endian::native == std::endian::little, "a slot's counts are read as one little-endian word");

// Every entry made by Count itself, so the table is exact by construction.
constexpr std::array<std::array<std::uint32_t, 65536>, 2> MakeCountStep()
{
    std::array<std::array<std::uint32_t, 65536>, 2> Table{};
    for (int y = 0; y < 2; ++y)
        for (int v = 0; v < 65536; ++v) {
            TSlot S{0, static_cast<std::uint8_t>(v & 255), static_cast<std::uint8_t>(v >> 8)};
            TModel::Count(S, y);
            Table[y][v] = std::uint32_t(S.N0) | std::uint32_t(S.N1) << 8 | std::uint32_t(S.N0 + S.N1) << 16;
        }
    return Table;
}

} // namespace

// Constant-initialised where the compiler evaluates it whole, else built before main.
const std::array<std::array<std::uint32_t, 65536>, 2> TModel::CountStep = MakeCountStep();

TModel::TModel(const std::int32_t Params[2], const TTableMemory& Memory)
    : OrderCount(Params[1] + 1), Hash(Params[0], Memory)
{
    for (int i = 0; i < OrderCount; ++i) {
        Weight[i] = (i + 1) * (i + 1);
        // Slot 0 of order 0 is never a later context (PartialByte is never 0), so the
        // first bit of a job may be counted there for every order.
        Current[i] = &Order0[0];
    }
}

} // namespace vorkal
