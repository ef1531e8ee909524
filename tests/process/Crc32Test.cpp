/*
 * Pins Crc32Of to fixed checksums, including zero for input of no length.
 */
#include "process/Crc32.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vorkal;

TEST(Crc32, KnownValues)
{
    EXPECT_EQ(Crc32Of("hello", 5), 0x3610A686u);
    EXPECT_EQ(Crc32Of("", 0), 0u);
    EXPECT_EQ(Crc32Of("123456789", 9), 0xCBF43926u);
}
