#include "engine/Codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <random>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace vorkal;

namespace {

using TBytes = std::vector<std::uint8_t>;

// JobBytes: the size hint the worker gives the coder (0: none).
TBytes Encode(const TBytes& Input, int HashBits, int MaxOrder, std::int64_t JobBytes = 0)
{
    const std::int32_t Params[2] = {HashBits, MaxOrder};
    TMemorySink Out;
    TByteStream Stream(Out);
    {
        auto Codec = std::make_unique<TCodec>(TCodec::Encode, Params, Stream, JobBytes);
        for (std::uint8_t c : Input)
            Codec->EncodeByte(c);
        Codec->Finish();
    }
    EXPECT_TRUE(Stream.Flush());
    return Out.Bytes;
}

// Decodes Count bytes and reports how many bytes of Coded the decoder consumed.
TBytes Decode(const TBytes& Coded, std::size_t Count, int HashBits, int MaxOrder, long* Consumed = nullptr,
              std::int64_t JobBytes = 0)
{
    const std::int32_t Params[2] = {HashBits, MaxOrder};
    TMemorySource In(Coded.data(), Coded.size());
    TByteStream Stream(In);
    TBytes Result;
    auto Codec = std::make_unique<TCodec>(TCodec::Decode, Params, Stream, JobBytes);
    for (std::size_t i = 0; i < Count; ++i)
        Result.push_back(static_cast<std::uint8_t>(Codec->DecodeByte()));
    if (Consumed)
        *Consumed = long(Stream.BytesRead());
    return Result;
}

TBytes Text(const std::string& S) { return TBytes(S.begin(), S.end()); }

struct TVector {
    const char* Name;
    TBytes Input;
    int HashBits, MaxOrder;
    TBytes Coded;
};

const std::string Abra = "abracadabra abracadabra abracadabra";

TEST(Codec, VectorsEncodeExactlyAndDecodeBack)
{
    const TVector Vectors[] = {
        {"empty", {}, 20, 4, {0x00}},
        {"abc 20/4", Text("abc"), 20, 4, {0xa8, 0xb3, 0x15}},
        {"abc 27/15", Text("abc"), 27, 15, {0xa8, 0xb3, 0x15}},
        {"16 zeros", TBytes(16, 0), 20, 4, {0xff, 0xfc}},
        {"abra 20/2", Text(Abra), 20, 2, {0xa8, 0xb2, 0xd0, 0xf6, 0xba, 0xa9, 0xf4, 0x5a, 0x12, 0x72, 0x62, 0x28}},
        {"abra 20/4", Text(Abra), 20, 4, {0xa8, 0xb2, 0xd0, 0xf6, 0xba, 0xaa, 0xc1, 0x72, 0xd7, 0xa2}},
        {"abra 27/15", Text(Abra), 27, 15, {0xa8, 0xb2, 0xd0, 0xf6, 0xba, 0xab, 0x47, 0xcc, 0x4d}},
    };
    ASSERT_EQ(Abra.size(), 35u);
    for (const TVector& V : Vectors) {
        SCOPED_TRACE(V.Name);
        EXPECT_EQ(Encode(V.Input, V.HashBits, V.MaxOrder), V.Coded);
        // Reads past the end must count as 255: decoding the bare stream must equal decoding
        // it with three explicit 0xFF bytes, and the decoder must consume exactly those three.
        EXPECT_EQ(Decode(V.Coded, V.Input.size(), V.HashBits, V.MaxOrder), V.Input);
        TBytes Padded = V.Coded;
        Padded.insert(Padded.end(), {0xFF, 0xFF, 0xFF});
        long Consumed = 0;
        EXPECT_EQ(Decode(Padded, V.Input.size(), V.HashBits, V.MaxOrder, &Consumed), V.Input);
        EXPECT_EQ(Consumed, static_cast<long>(Padded.size()));
    }
}

TEST(Codec, PastEndReadsAsZeroWouldBreakTheLastBits)
{
    // Guards the reason for the 255 rule: a tail of zeros must not decode the same.
    const TBytes Input = Text(Abra);
    TBytes Coded = Encode(Input, 20, 4);
    Coded.insert(Coded.end(), {0x00, 0x00, 0x00});
    EXPECT_NE(Decode(Coded, Input.size(), 20, 4), Input);
}

struct TCoderFixture : ::testing::Test {
    const std::int32_t Params[2] = {20, 2};
    TMemorySink Out;
    TByteStream Stream{Out};
    std::unique_ptr<TCodec> Codec = std::make_unique<TCodec>(TCodec::Encode, Params, Stream);
};

TEST_F(TCoderFixture, FirstBitSplitsAtTwoToThe31MinusThirtyTwo)
{
    EXPECT_EQ(Codec->Predictor.Pr, 2048);
    Codec->CodeBit(1);
    EXPECT_EQ(Codec->Low, 0u);
    EXPECT_EQ(Codec->High, 0x7FFFFFE0u);
}

TEST_F(TCoderFixture, ExtremeProbabilitiesLeaveBothBitsRoom)
{
    struct TCase {
        int Pr, Bit;
        std::uint32_t Low, High;
    };
    // Pr 2047 and 2048 split alike; Pr 0 still gives a 1 room; Pr 4095 still gives a 0 room.
    const TCase Cases[] = {
        {2047, 1, 0, 0x7FFFFFE0u},
        {2048, 1, 0, 0x7FFFFFE0u},
        {0, 1, 0, 0x0FFFFFFFu},              // High 0x000FFFFF, then one byte shifted out
        {4095, 0, 0xEFFF8300u, 0xFFFFFFFFu}, // Low 0xFFEFFF83, then one byte shifted out
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Pr);
        Codec->Low = 0;
        Codec->High = 0xFFFFFFFFu;
        Codec->Predictor.Pr = C.Pr;
        Codec->CodeBit(C.Bit);
        EXPECT_EQ(Codec->Low, C.Low);
        EXPECT_EQ(Codec->High, C.High);
    }
}

TEST(Codec, RangeOfOneAcrossAByteBoundaryShiftsOutFourBytes)
{
    const std::int32_t Params[2] = {20, 2};
    const struct {
        int Bit;
        TBytes Written;
    } Cases[] = {{1, {0x00, 0xFF, 0xFF, 0xFF}}, {0, {0x01, 0x00, 0x00, 0x00}}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Bit);
        TMemorySink Out;
        TByteStream Stream(Out);
        std::uint32_t Low = 1, High = 0;
        {
            auto Codec = std::make_unique<TCodec>(TCodec::Encode, Params, Stream);
            Codec->Low = 0x00FFFFFFu;
            Codec->High = 0x01000000u;
            Codec->CodeBit(C.Bit);
            Low = Codec->Low;
            High = Codec->High;
            Codec->Finish();
        }
        EXPECT_EQ(Low, 0u);
        EXPECT_EQ(High, 0xFFFFFFFFu);
        ASSERT_TRUE(Stream.Flush());
        const TBytes& Written = Out.Bytes;
        ASSERT_EQ(Written.size(), 5u); // four renormalisation bytes and the final byte
        EXPECT_EQ(TBytes(Written.begin(), Written.begin() + 4), C.Written);
    }
}

TBytes MixedData(std::size_t Size, unsigned Seed)
{
    // Runs of random bytes, repeated phrases and long zero stretches: collisions and
    // replacements in the hashed table, and both confident and uncertain contexts.
    std::mt19937 Rng(Seed);
    const std::string Words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog\n"};
    TBytes Data;
    while (Data.size() < Size) {
        switch (Rng() % 3) {
        case 0:
            for (int i = Rng() % 200; i > 0; --i)
                Data.push_back(static_cast<std::uint8_t>(Rng()));
            break;
        case 1:
            for (int i = Rng() % 50; i > 0; --i)
                for (char c : Words[Rng() % 8])
                    Data.push_back(static_cast<std::uint8_t>(c));
            break;
        default:
            Data.insert(Data.end(), Rng() % 500, static_cast<std::uint8_t>(Rng() % 4));
        }
    }
    Data.resize(Size);
    return Data;
}

TEST(Codec, RandomRoundTripsOverOrders)
{
    for (int MaxOrder : {2, 3, 5, 8, 15}) {
        SCOPED_TRACE(MaxOrder);
        const TBytes Input = MixedData(200000, static_cast<unsigned>(MaxOrder));
        const TBytes Coded = Encode(Input, 20, MaxOrder);
        EXPECT_LT(Coded.size(), Input.size());
        EXPECT_EQ(Decode(Coded, Input.size(), 20, MaxOrder), Input);
    }
}

TEST(Codec, RoundTripAtTheLargestTable)
{
    const TBytes Input = MixedData(300000, 27);
    const auto Size = static_cast<std::int64_t>(Input.size());
    EXPECT_EQ(Decode(Encode(Input, 27, 6, Size), Input.size(), 27, 6, nullptr, Size), Input);
}

// A small job on a large table keeps its slots in a map, and moves them into the table when
// it outgrows the map (here through a hint far below the bytes coded): the stream must be the
// one the full table writes, and decode back either way.
TEST(Codec, SparseTableOfSmallJobsCodesTheSameStream)
{
    struct TCase {
        int HashBits, MaxOrder, Size;
        std::int64_t Hint;
        bool SparseAtEnd;
    };
    const TCase Cases[] = {
        {27, 6, 1024, 1024, true},   // 512 MB, the presets' order
        {25, 4, 6000, 6000, true},   // 128 MB
        {26, 15, 1500, 1500, true},  // the generic order count
        {27, 6, 60000, 100, false},  // leaves the map early in the job
        {25, 2, 30000, 2000, false}, // and late
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.HashBits << "/" << C.MaxOrder << "/" << C.Size << "/" << C.Hint);
        const TBytes Input = MixedData(std::size_t(C.Size), unsigned(C.Size));
        const std::int32_t Params[2] = {C.HashBits, C.MaxOrder};
        TMemorySink Out;
        TByteStream Stream(Out);
        {
            TCodec Codec(TCodec::Encode, Params, Stream, C.Hint);
            EXPECT_TRUE(Codec.Predictor.Model.Hash.IsSparse());
            for (std::uint8_t c : Input)
                Codec.EncodeByte(c);
            EXPECT_EQ(Codec.Predictor.Model.Hash.IsSparse(), C.SparseAtEnd);
            Codec.Finish();
        }
        ASSERT_TRUE(Stream.Flush());
        const TBytes& Coded = Out.Bytes;
        EXPECT_EQ(Coded, Encode(Input, C.HashBits, C.MaxOrder, THashTable::MaxSparseLookups));
        EXPECT_EQ(Decode(Coded, Input.size(), C.HashBits, C.MaxOrder, nullptr, C.Hint), Input);
    }
}

// A limit on the address space (RLIMIT_AS) is Linux's.
#ifndef _WIN32
TEST(CodecDeathTest, TableOutOfMemoryIsAnExceptionNotACrash)
{
#ifdef VORKAL_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than RLIMIT_AS would leave";
#endif
    // Run in a child whose address space cannot hold a 512 MiB table.
    auto Construct = [] {
        const rlimit Limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &Limit);
        const std::int32_t Params[2] = {27, 6};
        TMemorySink Out;
        TByteStream Stream(Out);
        try {
            TCodec Codec(TCodec::Encode, Params, Stream);
        } catch (const std::bad_alloc&) {
            std::_Exit(3);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(Construct(), ::testing::ExitedWithCode(3), "");
}
#endif

} // namespace
