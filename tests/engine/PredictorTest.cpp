/*
 * Pins the numbers of the predictor's refinement step: the stretch table, the counts its cells
 * start with, and the arithmetic of Refine and UpdateSse. Refine turns pm and the current context
 * into a cell and a mixed probability. UpdateSse takes only the coded bit and teaches the two
 * cells the last Refine chose, so the order of these calls matters.
 */
#include "engine/Predictor.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

using namespace vorkal;

namespace {

std::unique_ptr<TPredictor> MakePredictor()
{
    const std::int32_t Params[2] = {20, 2};
    return std::make_unique<TPredictor>(Params);
}

TEST(Predictor, StretchTable)
{
    auto P = MakePredictor();
    const struct {
        int Index, Value;
    } Checks[] = {{0, 0}, {1, 5}, {2, 38}, {3, 59}, {2047, 511}, {2048, 512}, {4093, 985}, {4094, 1018}, {4095, 1023}};
    for (const auto& C : Checks)
        EXPECT_EQ(P->Stretch[C.Index], C.Value) << "entry " << C.Index;
    // 2095104 is 4096 * 511.5. The entries checked above pair up the same way, i with 4095 - i
    // adding to 1023: 5 + 1018, 38 + 985, 511 + 512.
    EXPECT_EQ(std::accumulate(std::begin(P->Stretch), std::end(P->Stretch), 0L), 2095104L);
    EXPECT_TRUE(std::is_sorted(std::begin(P->Stretch), std::end(P->Stretch)));
}

TEST(Predictor, InitialCellsInEveryContext)
{
    const std::uint8_t Ones[33] = {0, 0, 0, 0,  1,  1,  1,  1,  1,   1,   1,   1,   1,   1,   2,   2,  3,
                                   3, 5, 7, 11, 17, 27, 44, 70, 114, 187, 253, 253, 254, 254, 254, 254};
    const std::uint8_t Total[33] = {254, 254, 254, 254, 254, 197, 119, 72, 45,  28,  18,  12,  8,   6,   5,   5,  5,
                                    5,   6,   8,   12,  18,  28,  45,  71, 115, 188, 254, 254, 254, 254, 254, 254};
    auto P = MakePredictor();
    for (int Context : {0, 4, 517, 1023})
        for (int j = 0; j < 33; ++j) {
            SCOPED_TRACE(::testing::Message() << "context " << Context << " cell " << j);
            EXPECT_EQ(P->Sse[Context][j].Ones, Ones[j]);
            EXPECT_EQ(P->Sse[Context][j].Total, Total[j]);
        }
}

TEST(Predictor, RefinementInAFreshContext)
{
    // For pm 2048, 512 / 32 is cell 16 with no remainder. Its 3 of 5 gives (3 * 262144 + 4096) /
    // (5 * 64 + 2) = 2455, and (3 * 2455 + 2048) / 4 = 2353.
    const struct {
        int pm, Stretched, Pr;
    } Cases[] = {{2048, 512, 2353}, {2047, 511, 2333}, {0, 0, 0}, {4095, 1023, 4095}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.pm);
        auto P = MakePredictor();
        P->Refine(C.pm);
        EXPECT_EQ(P->Cell, 4 * 33 + C.Stretched / 32); // context 4: PartialByte 1, LastByte 0
        EXPECT_EQ(P->Pr, C.Pr);
    }
}

TEST(Predictor, BothCellsLearnAndHalveAtTheLimit)
{
    auto P = MakePredictor();
    P->Refine(0); // cells 0 and 1 of context 4, w = 0
    P->Sse[4][0] = {254, 254};
    P->Sse[4][1] = {10, 254};
    P->UpdateSse(1);
    EXPECT_EQ(P->Sse[4][0].Ones, 127);
    EXPECT_EQ(P->Sse[4][0].Total, 127);
    EXPECT_EQ(P->Sse[4][1].Ones, 5); // (10 + 1) >> 1: the cell without weight learns too
    EXPECT_EQ(P->Sse[4][1].Total, 127);
    // The next refinement in that context sees what the cell learnt: 127 of 127 is
    // (127 * 262144 + 4096) / (127 * 64 + 2) = 4095, mixed three to one with pm = 0.
    P->Refine(0);
    EXPECT_EQ(P->Pr, 3 * 4095 / 4);

    P->Sse[4][0] = {10, 254};
    // A 0 bit adds nothing to Ones, so 10 halves to 5, while Total is halved as before.
    P->UpdateSse(0);
    EXPECT_EQ(P->Sse[4][0].Ones, 5);
    EXPECT_EQ(P->Sse[4][0].Total, 127);
}

} // namespace
