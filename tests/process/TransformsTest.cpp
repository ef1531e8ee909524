/*
 * Pins down the block transforms with worked examples and round trips. Small tables fix the exact
 * output of the call filter, the delta modes and the four-lane merge, and pseudo-random buffers
 * then show that the inverse restores what the forward step changed. The transforms rewrite the
 * buffer in place. The call filter also carries a base offset from one call to the next, so both
 * directions must start from the same base.
 */
#include "process/Transforms.h"
#include "process/Block.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace vorkal;

namespace {

using TBytes = std::vector<std::uint8_t>;

TEST(Transforms, CallFilterExamples)
{
    // An E8 byte with four bytes after it has that little-endian operand replaced by operand +
    // base + position of the E8, stored big-endian. In the second block this is 0x10 + 0x800000 +
    // 1 = 0x800011, written 00 80 00 11. The scan resumes behind the operand, so an E8 inside one
    // does not start another.
    const struct {
        const char* Name;
        std::uint32_t CallBase;
        TBytes In, Out;
    } Cases[] = {
        {"first block", 0, {0xE8, 0x10, 0, 0, 0, 0x90, 0x90}, {0xE8, 0, 0, 0, 0x10, 0x90, 0x90}},
        {"second block", 8388608, {0x90, 0xE8, 0x10, 0, 0, 0, 0x90, 0x90}, {0x90, 0xE8, 0, 0x80, 0, 0x11, 0x90, 0x90}},
        {"wraps", 0, {0x90, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}, {0x90, 0xE8, 0, 0, 0, 0}},
        {"operand stepped over",
         0,
         {0xE8, 0xE8, 0, 0, 0, 0xE8, 1, 0, 0, 0, 0},
         {0xE8, 0, 0, 0, 0xE8, 0xE8, 0, 0, 0, 6, 0}},
        {"too close to the end", 0, {0x90, 0xE8, 1, 2, 3}, {0x90, 0xE8, 1, 2, 3}},
        {"four bytes", 0, {0xE8, 1, 2, 3}, {0xE8, 1, 2, 3}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBytes A = C.In;
        std::uint32_t Base = C.CallBase;
        E8Forward(A.data(), std::int32_t(A.size()), Base);
        EXPECT_EQ(A, C.Out);
        EXPECT_EQ(Base, C.CallBase + 8388608u); // grows even when nothing changed
        // The forward call has moved Base on; the inverse must subtract the same base that was
        // added.
        Base = C.CallBase;
        E8Inverse(A.data(), std::int32_t(A.size()), Base);
        EXPECT_EQ(A, C.In);
    }
}

TEST(Transforms, CallBaseAdvancesPerBlock)
{
    // The same block in the first, second and third block of a job: the operand grows by
    // the block's file offset.
    std::uint32_t Base = 0;
    for (std::uint32_t Block = 0; Block < 3; ++Block) {
        TBytes A = {0xE8, 0, 0, 0, 0, 0};
        E8Forward(A.data(), 6, Base);
        // Base is carried over by the calls themselves. For Block 2 the offset is 0x01000000, so
        // the operand reads 01 00 00 00.
        const std::uint32_t Offset = Block * 8388608u;
        EXPECT_EQ(A, TBytes({0xE8, std::uint8_t(Offset >> 24), std::uint8_t(Offset >> 16), 0, 0, 0}));
    }
}

TEST(Transforms, DeltaExamples)
{
    const TBytes Nine = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    // The first byte stays, and every later one becomes its predecessor minus itself modulo 256:
    // 10 - 20 gives 246. Lanes are laid end to end first and the difference runs across their
    // seams: with two lanes, 90 ends the even positions and 20 opens the odd ones, which gives 70.
    const TBytes Expected[3] = {
        {10, 246, 246, 246, 246, 246, 246, 246, 246},
        {10, 236, 236, 236, 236, 70, 236, 236, 236},
        {10, 216, 216, 60, 216, 50, 216, 20, 216},
    };
    const TTransform Deltas[3] = {TTransform::Delta, TTransform::DeltaTwoLanes, TTransform::DeltaFourLanes};
    for (int Mode = 0; Mode < 3; ++Mode) {
        SCOPED_TRACE(Mode);
        TBytes A = Nine, W(9);
        DeltaForward(A.data(), W.data(), 9, Deltas[Mode]);
        EXPECT_EQ(A, Expected[Mode]);
        TBytes One = {42};
        DeltaForward(One.data(), W.data(), 1, Deltas[Mode]);
        EXPECT_EQ(One, TBytes{42});
    }
    TBytes A = {0, 1, 2, 3, 4, 5, 6, 7}, W(8);
    Unsplit4(A.data(), W.data(), 8);
    EXPECT_EQ(A, TBytes({0, 4, 2, 6, 1, 5, 3, 7}));
}

TEST(Transforms, ForwardThenInverseIsIdentity)
{
    std::mt19937 Rng(7);
    std::vector<std::int32_t> Lengths;
    for (std::int32_t n = 0; n <= 64; ++n)
        Lengths.push_back(n);
    Lengths.insert(Lengths.end(), {1001, 65537, 1 << 20});
    for (std::int32_t N : Lengths) {
        TBytes Original(std::size_t(N) + 1); // + 1: never read past N
        // About a quarter of the bytes are forced to E8, so the call filter meets many operands,
        // including overlapping candidates.
        for (auto& b : Original)
            b = std::uint8_t(Rng() % 4 == 0 ? 0xE8 : Rng());
        for (TTransform Type :
             {TTransform::CallFilter, TTransform::Delta, TTransform::DeltaTwoLanes, TTransform::DeltaFourLanes}) {
            SCOPED_TRACE(::testing::Message() << TransformName(Type) << ", length " << N);
            TBytes A = Original, W(Original.size());
            std::uint32_t Forward = 8388608, Inverse = 8388608;
            ForwardTransform(Type, A.data(), W.data(), N, Forward);
            InverseTransform(Type, A.data(), W.data(), N, Inverse);
            // The comparison includes the extra byte, so a write just past N fails here too.
            EXPECT_EQ(A, Original);
        }
    }
}

TEST(Transforms, LaneMergeInvertsTheFourLaneSplit)
{
    // Unsplit4 is the merge step of the four-lane delta: split by hand, merge back.
    for (std::int32_t N : {0, 1, 5, 8, 13, 4096}) {
        SCOPED_TRACE(N);
        TBytes Original(std::size_t(N) + 1), Split;
        for (std::int32_t i = 0; i < N; ++i)
            Original[std::size_t(i)] = std::uint8_t(i * 7 + 3);
        // Lanes are stored in the order 0, 2, 1, 3. For N = 5 the positions come out as 0, 4, 2,
        // 1, 3, so the lanes differ in length.
        for (std::int32_t Start : {0, 2, 1, 3})
            for (std::int32_t i = Start; i < N; i += 4)
                Split.push_back(Original[std::size_t(i)]);
        Split.push_back(Original[std::size_t(N)]);
        TBytes W(Split.size());
        Unsplit4(Split.data(), W.data(), N);
        EXPECT_EQ(Split, Original);
    }
}

} // namespace
