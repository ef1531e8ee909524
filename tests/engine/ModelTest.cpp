#include "engine/Model.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace vorkal;

namespace {

std::unique_ptr<TModel> MakeModel(int MaxOrder)
{
    const std::int32_t Params[2] = {20, MaxOrder};
    return std::make_unique<TModel>(Params);
}

TEST(Model, CountRule)
{
    struct TCase {
        int N0, N1, y, NewN0, NewN1;
    };
    const TCase Cases[] = {
        {3, 0, 1, 2, 1},         {4, 0, 1, 2, 1},     {5, 0, 1, 3, 1},
        {255, 0, 1, 128, 1},     {2, 7, 1, 2, 8},     {0, 255, 1, 0, 255}, // N1 saturates
        {200, 255, 1, 100, 255},                                           // saturated N1 still halves N0
        {0, 255, 0, 1, 128},     {255, 3, 0, 255, 2}, {1, 2, 0, 2, 2},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(::testing::Message() << C.N0 << "/" << C.N1 << " bit " << C.y);
        TSlot S{0, static_cast<std::uint8_t>(C.N0), static_cast<std::uint8_t>(C.N1)};
        TModel::Count(S, C.y);
        EXPECT_EQ(S.N0, C.NewN0);
        EXPECT_EQ(S.N1, C.NewN1);
    }
}

TEST(Model, ConfidentOrderCountsTwiceAndStopsTheLowerOrders)
{
    struct TCase {
        int Order, N0Before, N0After;
        bool LowerCounted;
    };
    // Order 1 stops above a sum of 100, order 2 above 50; exactly 100 and 50 do not stop.
    const TCase Cases[] = {
        {1, 99, 100, true},
        {1, 100, 102, false},
        {2, 49, 50, true},
        {2, 50, 52, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(::testing::Message() << "order " << C.Order << " N0 " << C.N0Before);
        auto M = MakeModel(2);
        TSlot Slots[3] = {};
        Slots[C.Order].N0 = static_cast<std::uint8_t>(C.N0Before);
        for (int i = 0; i < 3; ++i)
            M->Current[i] = &Slots[i];
        M->Update(0);
        EXPECT_EQ(Slots[C.Order].N0, C.N0After);
        EXPECT_EQ(Slots[C.Order - 1].N0, C.LowerCounted ? 1 : 0);
        if (C.Order == 1) {
            EXPECT_EQ(Slots[2].N0, 1); // the order above counted once and went on
        }
    }
}

TEST(Model, SharedSlotIsCountedOncePerOrder)
{
    // The first bit of a job: every order refers to slot 0 of order 0.
    auto M = MakeModel(4);
    M->Update(1);
    EXPECT_EQ(M->Order0[0].N1, 5);
    EXPECT_EQ(M->Order0[0].N0, 0);
}

TEST(Model, ByteBoundaryMovesContexts)
{
    auto M = MakeModel(3);
    for (int Bit : {0, 1, 1, 0, 0, 0, 0, 1}) // 'a' = 0x61
        M->Update(Bit);
    EXPECT_EQ(M->LastByte, 0x61);
    EXPECT_EQ(M->PartialByte, 1);
    EXPECT_EQ(M->ContextHash[0], 0u);
    const std::uint32_t H = 0x2CD106B5u; // (0 + 256 + 'a') * 987660757 mod 2^32
    EXPECT_EQ(M->ContextHash[1], H);
    EXPECT_EQ(M->ContextHash[2], H); // all orders from k up share one hash after k bytes
    EXPECT_EQ(M->ContextHash[3], H);
    EXPECT_EQ(M->Current[1], &M->Order1[0x61 * 256 + 1]);
    EXPECT_EQ(M->Current[2], M->Current[3]);
}

TEST(Model, Predict)
{
    auto M = MakeModel(2);
    TSlot Empty[3] = {};
    for (int i = 0; i < 3; ++i)
        M->Current[i] = &Empty[i];
    EXPECT_EQ(M->Predict(), 2047);
    TSlot Ones[3] = {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i)
        M->Current[i] = &Ones[i];
    EXPECT_EQ(M->Predict(), 4093); // b = 1 + 255 * 14 = 3571, t = 3572
}

TEST(HashTable, Find)
{
    THashTable Table(20);
    const std::uint32_t Index = 0x1234;
    auto Key = [&](std::uint32_t Check) { return (Check << 16) | Index; };
    // The index bits overlap the check bits for HashBits > 16; keep them consistent.
    const std::uint32_t A = Key(0x1000), B = Key(0x2000), C = Key(0x3000);
    ASSERT_EQ(A & Table.Mask, Index);
    ASSERT_EQ(B & Table.Mask, Index);
    ASSERT_EQ(C & Table.Mask, Index);

    TSlot& First = Table.Find(A);
    EXPECT_EQ(First.Check, 0x1000);
    First.N0 = 3;
    EXPECT_EQ(&Table.Find(A), &First); // found by its check

    TSlot& Second = Table.Find(B);
    EXPECT_EQ(&Second, &First + 1);
    Second.N1 = 3;
    EXPECT_EQ(&Table.Find(B), &Second);
    EXPECT_EQ(Second.N1, 3);

    // Both full with other checks and equal sums: the first slot is replaced.
    TSlot& Replaced = Table.Find(C);
    EXPECT_EQ(&Replaced, &First);
    EXPECT_EQ(Replaced.Check, 0x3000);
    EXPECT_EQ(Replaced.N0 + Replaced.N1, 0);

    // An empty first slot is claimed even though the second holds the key's check.
    EXPECT_EQ(&Table.Find(B), &First);
    EXPECT_EQ(First.Check, 0x2000);

    // With a smaller sum in the second slot, the second is replaced.
    First.N0 = 9;
    Second.N1 = 1;
    EXPECT_EQ(&Table.Find(A), &Second);
}

TEST(HashTable, BucketAtMaskUsesTheExtraSlot)
{
    THashTable Table(20);
    const std::uint32_t M = Table.Mask; // 0xFFFFF: the check's low nibble is the index's top
    TSlot& Zero = Table.Find(0);
    Zero.N0 = 1;
    TSlot& Last = Table.Find(0x111F0000u | M);
    Last.N0 = 1;
    TSlot& Extra = Table.Find(0x222F0000u | M);
    EXPECT_EQ(&Extra, &Last + 1);
    EXPECT_NE(&Extra, &Zero);
    Extra.N0 = 1;
    EXPECT_EQ(&Table.Find(0), &Zero);
}

// A wide table only stores its slots in another order: driven with the same keys and count
// writes, it must return the slot of the same index as the table in index order, and keep
// distinct indexes apart, at the places where the order changes (a bucket across a 2^24
// boundary, the bucket at Mask with its extra slot). For each wide size, through the form
// the coder would use for it.
template <TTableForm Form>
void ExpectPlacedLikeInOrder(THashTable& Placed, THashTable& InOrder)
{
    const std::uint32_t Mask = Placed.Mask;
    TSlot* const Base = &InOrder.Find<TTableForm::Narrow>(0); // index 0 is slot 0 there
    std::map<std::ptrdiff_t, TSlot*> PlaceOf;
    std::set<TSlot*> Used;
    std::mt19937 Rng(25);
    // Three pairs of overlapping buckets: three slots each, the last one the extra slot.
    const std::uint32_t Indexes[] = {0, 1, 0xFFFFFF, 0x1000000, Mask - 1, Mask};
    for (int Step = 0; Step < 20000; ++Step) {
        const std::uint32_t Index = Indexes[Rng() % std::size(Indexes)];
        const std::uint32_t Key = (Rng() % 6) << 28 | Index; // a few checks per bucket
        TSlot& A = InOrder.Find<TTableForm::Narrow>(Key);
        TSlot& B = Placed.Find<Form>(Key);
        ASSERT_EQ(A.Check, B.Check);
        ASSERT_EQ(A.N0, B.N0);
        ASSERT_EQ(A.N1, B.N1);
        const std::ptrdiff_t At = &A - Base;
        const auto [Known, New] = PlaceOf.emplace(At, &B);
        ASSERT_EQ(Known->second, &B) << "index " << At << " moved";
        if (New) {
            ASSERT_TRUE(Used.insert(&B).second) << "index " << At << " shares a slot";
        }
        A.N0 = B.N0 = static_cast<std::uint8_t>(Rng() % 4);
        A.N1 = B.N1 = static_cast<std::uint8_t>(Rng() % 4);
    }
    EXPECT_EQ(PlaceOf.size(), 9u); // every slot reached
}

TEST(HashTable, WideTablePlacesSlotsWithoutChangingFind)
{
    const struct {
        int HashBits;
        TTableForm Form;
    } Cases[] = {{25, TTableForm::Wide2}, {26, TTableForm::Wide4}, {27, TTableForm::Wide8}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.HashBits);
        THashTable InOrder(C.HashBits), Placed(C.HashBits);
        ASSERT_EQ(Placed.Form(), C.Form);
        WithForm(C.Form, [&](auto Form) {
            if constexpr (IsWide(Form))
                ExpectPlacedLikeInOrder<Form>(Placed, InOrder);
        });
    }
}

} // namespace
