#pragma once
#include <cstdint>

namespace vorkal {

// The job-level rules of the container that every layer above the engine shares: what the
// settings byte packs, the ranges and defaults of the three settings, and the transform codes.
// Nothing else in the tree does this arithmetic.

struct TSettingRange {
    int Min, Max;
    constexpr bool Holds(int Value) const { return Value >= Min && Value <= Max; }
};

inline constexpr TSettingRange MemoryMbRange{4, 512}; // powers of two only
inline constexpr TSettingRange OrderRange{2, 15};
inline constexpr TSettingRange ShortestMatchRange{2, 255};
inline constexpr int DefaultMemoryMb = 32, DefaultOrder = 4, DefaultShortestMatch = 11;

// The settings byte: bits 7..4 hold log2(model memory in MB) + 2, so 4 (4 MB) to 11 (512 MB);
// bits 3..0 the maximum order. The table has 2^HashBits slots of 4 bytes.
class TSettingsByte {
public:
    constexpr explicit TSettingsByte(std::int32_t Value) : Value(Value) {}
    // The byte for a memory size and an order; not Valid() unless MemoryMb is a power of two
    // within MemoryMbRange and Order within OrderRange.
    static constexpr TSettingsByte FromMemoryAndOrder(int MemoryMb, int Order)
    {
        for (int Code = MinSizeCode; Code <= MaxSizeCode; ++Code)
            if (MemoryMb == 1 << (Code - 2) && OrderRange.Holds(Order))
                return TSettingsByte(Code << 4 | Order);
        return TSettingsByte(-1);
    }

    constexpr bool Valid() const
    {
        return Value >= 0 && SizeCode() >= MinSizeCode && SizeCode() <= MaxSizeCode && OrderRange.Holds(Order());
    }
    constexpr std::int32_t Byte() const { return Value; }
    // The three below are meaningful for a valid byte only.
    constexpr int MemoryMb() const { return 1 << (SizeCode() - 2); }
    constexpr int Order() const { return Value & 15; }
    constexpr std::int32_t HashBits() const { return SizeCode() + 16; }

private:
    static constexpr int MinSizeCode = 4, MaxSizeCode = 11; // 4 MB .. 512 MB
    constexpr int SizeCode() const { return Value >> 4; }
    std::int32_t Value;
};

inline constexpr std::int32_t DefaultSettingsByte =
    TSettingsByte::FromMemoryAndOrder(DefaultMemoryMb, DefaultOrder).Byte();
static_assert(DefaultSettingsByte == 0x74);
static_assert(TSettingsByte::FromMemoryAndOrder(MemoryMbRange.Min, OrderRange.Min).Byte() == 0x42);
static_assert(TSettingsByte::FromMemoryAndOrder(MemoryMbRange.Max, OrderRange.Max).Byte() == 0xBF);
static_assert(!TSettingsByte(0x41).Valid() && !TSettingsByte(0xC2).Valid() && !TSettingsByte(0x3F).Valid());

// One row of the preset list; the dialog shows Name, the window's command line takes Switch.
struct TPreset {
    const char* Name;
    const char* Switch;
    std::int32_t SettingsByte;
    std::int32_t ShortestMatch;
};
inline constexpr int PresetCount = 5;
// "Fastest" .. "Extreme", in list order; every front end and the library take them from here.
inline constexpr TPreset Presets[PresetCount] = {
    {"Fastest", "-fastest", TSettingsByte::FromMemoryAndOrder(16, 2).Byte(), 6},
    {"Normal", "-normal", DefaultSettingsByte, DefaultShortestMatch},
    {"High", "-high", TSettingsByte::FromMemoryAndOrder(64, 6).Byte(), 18},
    {"Maximum", "-maximum", TSettingsByte::FromMemoryAndOrder(128, 6).Byte(), 18},
    {"Extreme", "-extreme", TSettingsByte::FromMemoryAndOrder(512, 6).Byte(), 18},
};

// The block transform of a file, stored as its code. LaneMerge is only ever read: no input is
// given it when compressing, but a container holding it restores through the lane merge.
enum class TTransform : std::uint8_t { None, CallFilter, LaneMerge, Delta, DeltaTwoLanes, DeltaFourLanes };
inline constexpr int TransformCount = int(TTransform::DeltaFourLanes) + 1; // the last code's, plus one

constexpr bool ValidTransformCode(int Code) { return Code >= 0 && Code < TransformCount; }

// A short name for listings: "none", "x86 calls", "lane merge", "delta", "delta 2 lanes", "delta 4 lanes".
const char* TransformName(TTransform Transform);

} // namespace vorkal
