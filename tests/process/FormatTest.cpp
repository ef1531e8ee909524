/*
 * Checks how a memory size and an order pack into one settings byte, first from a table, then by
 * unpacking and repacking each valid value from -256 to 511. Transform codes are checked against
 * their names.
 */
#include "process/Format.h"

#include <gtest/gtest.h>
#include <string>

using namespace vorkal;

TEST(SettingsByte, PacksMemoryAndOrder)
{
    struct TCase {
        int MemoryMb, Order;
        std::int32_t Expected; // -1: no valid byte
        int HashBits;
    };
    // The high hex digit is log2 of the megabytes plus 2, the low one the order: 16 MB with order
    // 2 gives 4 + 2 = 6, so 0x62. The hash bits are that log2 plus 18, here 22.
    const TCase Cases[] = {
        {16, 2, 0x62, 22}, {32, 4, 0x74, 23},   {64, 6, 0x86, 24},  {128, 6, 0x96, 25}, {512, 6, 0xB6, 27},
        {4, 2, 0x42, 20},  {512, 15, 0xBF, 27}, {256, 9, 0xA9, 26}, {2, 4, -1, 0},      {1024, 4, -1, 0},
        {48, 4, -1, 0},    {0, 4, -1, 0},       {32, 1, -1, 0},     {32, 16, -1, 0},    {-32, 4, -1, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.MemoryMb) + " MB, order " + std::to_string(C.Order));
        const TSettingsByte Settings = TSettingsByte::FromMemoryAndOrder(C.MemoryMb, C.Order);
        EXPECT_EQ(Settings.Valid(), C.Expected >= 0);
        if (C.Expected < 0)
            continue;
        EXPECT_EQ(Settings.Byte(), C.Expected);
        EXPECT_EQ(Settings.MemoryMb(), C.MemoryMb);
        EXPECT_EQ(Settings.Order(), C.Order);
        EXPECT_EQ(Settings.HashBits(), C.HashBits);
    }
    // Every valid byte is one that packing can produce, and no other value is valid.
    int Valid = 0;
    for (int Byte = -256; Byte < 512; ++Byte) {
        const TSettingsByte Settings(Byte);
        if (!Settings.Valid())
            continue;
        ++Valid;
        EXPECT_EQ(TSettingsByte::FromMemoryAndOrder(Settings.MemoryMb(), Settings.Order()).Byte(), Byte);
    }
    // Eight powers of two from 4 to 512 MB, times the orders 2 to 15.
    EXPECT_EQ(Valid, 8 * 14);
}

TEST(Transform, CodesAndNames)
{
    const char* const Names[] = {"none", "x86 calls", "lane merge", "delta", "delta 2 lanes", "delta 4 lanes"};
    for (int Code = -1; Code <= TransformCount; ++Code) {
        SCOPED_TRACE(Code);
        EXPECT_EQ(ValidTransformCode(Code), Code >= 0 && Code < 6);
        // Names has no entry for the codes tried outside 0 to 5.
        if (ValidTransformCode(Code)) {
            EXPECT_STREQ(TransformName(static_cast<TTransform>(Code)), Names[Code]);
        }
    }
}
