#include "process/Lzp.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vorkal;

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TRecorder {
    TBytes Tokens;
    void EncodeByte(int c) { Tokens.push_back(static_cast<std::uint8_t>(c)); }
};

struct TReplay {
    TBytes Tokens;
    std::size_t Next = 0;
    std::size_t Reads = 0; // past the end too, where the bytes are 255
    int DecodeByte()
    {
        ++Reads;
        return Next < Tokens.size() ? Tokens[Next++] : 255;
    }
};

struct TCountingMonitor {
    std::int64_t Progress = 0;
    int Checks = 0;
    int StopAfter = -1; // checks answered true before the block is stopped
    void Add(std::int64_t Bytes) { Progress += Bytes; }
    bool Continue() { return ++Checks != StopAfter + 1; }
};

TBytes Bytes(const std::string& S) { return TBytes(S.begin(), S.end()); }

TBytes EncodeTokens(const TBytes& Block, int ShortestMatch, TCountingMonitor* Monitor = nullptr)
{
    auto Lzp = std::make_unique<TLzp>();
    TRecorder Sink;
    TCountingMonitor Local;
    TCountingMonitor& M = Monitor ? *Monitor : Local;
    EXPECT_TRUE(Lzp->EncodeBlock(Block.data(), std::int32_t(Block.size()), ShortestMatch, Sink, M));
    EXPECT_EQ(M.Progress, std::int64_t(Block.size()));
    return Sink.Tokens;
}

// One block decoded from Tokens by a fresh decoder: how it ended, what it wrote, how it read.
struct TDecodedBlock {
    TLzp::TDecoded Outcome;
    TBytes Bytes;
    TReplay Source;
    std::int64_t Progress;
};
TDecodedBlock DecodeBlock(const TBytes& Tokens, std::int64_t Remaining)
{
    auto Lzp = std::make_unique<TLzp>();
    std::vector<std::uint8_t> Block(BlockSize);
    TReplay Source{Tokens};
    TCountingMonitor Monitor;
    std::int32_t Length = 0;
    const TLzp::TDecoded Outcome = Lzp->DecodeBlock(Block.data(), Remaining, Source, Length, Monitor);
    return {Outcome, TBytes(Block.begin(), Block.begin() + Length), Source, Monitor.Progress};
}

TBytes DecodeTokens(const TBytes& Tokens, std::int64_t Remaining)
{
    const TDecodedBlock Decoded = DecodeBlock(Tokens, Remaining);
    EXPECT_EQ(Decoded.Outcome, TLzp::TDecoded::Whole);
    EXPECT_EQ(Decoded.Progress, std::int64_t(Decoded.Bytes.size()));
    return Decoded.Bytes;
}

TEST(Lzp, TokenStreams)
{
    struct TCase {
        const char* Name;
        TBytes Block;
        int ShortestMatch;
        TBytes Tokens;
    };
    const TCase Cases[] = {
        // At position 4 the pair table is empty: position 0 is the candidate, overlapping itself.
        {"abcd x3 X", Bytes("abcdabcdabcdX"), 2, {97, 98, 99, 100, 181, 8, 88}},
        {"ten a", TBytes(10, 'a'), 2, {97, 97, 97, 97, 181, 6}},
        {"300 a", TBytes(300, 'a'), 2, {97, 97, 97, 97, 181, 255, 41}},
        {"escapes", {1, 2, 3, 4, 181, 181, 5}, 2, {1, 2, 3, 4, 181, 0, 181, 0, 5}},
        {"short block verbatim", {181, 7, 181}, 2, {181, 7, 181}},
        {"four bytes verbatim", {181, 181, 181, 181}, 2, {181, 181, 181, 181}},
        {"empty", {}, 2, {}},
        // Four zero bytes give context 0 and hash 0: the table entry 0 is empty while its
        // position is 0, so the pair table's candidate (0) is used.
        {"zeros", TBytes(9, 0), 2, {0, 0, 0, 0, 181, 5}},
        {"shortest match above every length", TBytes(10, 'a'), 7, TBytes(10, 'a')},
        {"min match too long",
         TBytes(10, 181),
         255,
         {181, 181, 181, 181, 181, 0, 181, 0, 181, 0, 181, 0, 181, 0, 181, 0}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(EncodeTokens(C.Block, C.ShortestMatch), C.Tokens);
        EXPECT_EQ(DecodeTokens(C.Tokens, std::int64_t(C.Block.size())), C.Block);
    }
}

TEST(Lzp, MatchLengthEncoding)
{
    const struct {
        int Length;
        TBytes After;
    } Cases[] = {{6, {6}},         {254, {254}},      {255, {255, 0}},      {256, {255, 1}},
                 {296, {255, 41}}, {509, {255, 254}}, {510, {255, 255, 0}}, {8388604, {}}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Length);
        // A block of L + 4 equal bytes is four verbatim bytes and one match of length L.
        const TBytes Block(std::size_t(C.Length) + 4, 'z');
        TBytes Expected = {'z', 'z', 'z', 'z', 181};
        if (C.After.empty()) { // the longest match in a block: 32896 bytes of 255 and the rest
            Expected.insert(Expected.end(), C.Length / 255, 255);
            Expected.push_back(static_cast<std::uint8_t>(C.Length % 255));
        } else {
            for (std::uint8_t b : C.After)
                Expected.push_back(b);
        }
        const TBytes Tokens = EncodeTokens(Block, 2);
        EXPECT_EQ(Tokens, Expected);
        EXPECT_EQ(DecodeTokens(Tokens, std::int64_t(Block.size())), Block);
    }
}

TEST(Lzp, DecodeStopsAtTheRemainingSize)
{
    const struct {
        const char* Name;
        TBytes Tokens;
        std::int64_t Remaining;
        TBytes Block;
        std::size_t Read;
    } Cases[] = {
        {"after a literal", {1, 2, 3, 4, 5, 6, 7}, 5, {1, 2, 3, 4, 5}, 5},
        {"inside the verbatim bytes", {1, 2, 3, 4}, 2, {1, 2}, 2},
        {"after a match that ends there", {97, 97, 97, 97, 181, 6, 1}, 10, TBytes(10, 97), 6},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TDecodedBlock Decoded = DecodeBlock(C.Tokens, C.Remaining);
        EXPECT_EQ(Decoded.Outcome, TLzp::TDecoded::Whole);
        EXPECT_EQ(Decoded.Bytes, C.Block);
        EXPECT_EQ(Decoded.Source.Next, C.Read);
    }
}

// Token streams that no encoder writes end the block at once as Corrupt: a damaged stream
// cannot go on producing garbage. Each corrupt row has a twin that an encoder does write.
TEST(Lzp, TokensNoEncoderWritesAreCorrupt)
{
    TBytes Literals(4 + 300, 'a'); // every byte a literal: 'a' repeats from position 4 on
    TBytes Longest(4 + 254, 'a');  // the longest repeat a literal can start (shortest match 255)
    const struct {
        const char* Name;
        TBytes Tokens;
        std::int64_t Remaining;
        TLzp::TDecoded Expected;
        std::size_t MaxRead; // the decoder stops within this many reads
    } Cases[] = {
        // At position 4 the candidate is position 0.
        {"match past the job's end", {97, 97, 97, 97, 181, 6}, 9, TLzp::TDecoded::Corrupt, 6},
        {"match up to the job's end", {97, 97, 97, 97, 181, 5}, 9, TLzp::TDecoded::Whole, 6},
        {"match of endless 255s",
         {1, 2, 3, 4, 181},
         std::int64_t(1) << 31,
         TLzp::TDecoded::Corrupt,
         5 + BlockSize / 255 + 1},
        // After a match of 3 'a' the block goes on with an 'a': the match would have been longer.
        {"literal that extends the match before it", {97, 97, 97, 97, 181, 3, 97}, 8, TLzp::TDecoded::Corrupt, 7},
        {"literal after a match", {97, 97, 97, 97, 181, 3, 98}, 8, TLzp::TDecoded::Whole, 7},
        // The second match's candidate is position 4, whose 'a' would have extended the first.
        {"match that extends the match before it", {97, 97, 97, 97, 181, 2, 181, 1}, 7, TLzp::TDecoded::Corrupt, 8},
        {"literal repeat of 255 bytes", Literals, 4 + 300, TLzp::TDecoded::Corrupt, 4 + 255},
        {"literal repeat of 254 bytes", Longest, 4 + 254, TLzp::TDecoded::Whole, 4 + 254},
        // A match of 2 shows that the shortest match is 2 or less: at position 7 the candidate
        // is position 0 again, and the literals 1 2 repeat it for 2 bytes.
        {"literal repeat as long as a match", {1, 2, 3, 4, 181, 2, 9, 1, 2}, 9, TLzp::TDecoded::Corrupt, 9},
        {"literal repeat shorter than every match", {1, 2, 3, 4, 181, 2, 9, 1, 7}, 9, TLzp::TDecoded::Whole, 9},
        // After a match of 1, no literal may equal its candidate's byte (position 0 here).
        {"literal equal to its candidate after a match of 1", {1, 2, 3, 4, 181, 1, 1}, 6, TLzp::TDecoded::Corrupt, 7},
        {"literal unlike its candidate after a match of 1", {1, 2, 3, 4, 181, 1, 5}, 6, TLzp::TDecoded::Whole, 7},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TDecodedBlock Decoded = DecodeBlock(C.Tokens, C.Remaining);
        EXPECT_EQ(Decoded.Outcome, C.Expected);
        EXPECT_LE(Decoded.Source.Reads, C.MaxRead);
        if (C.Expected == TLzp::TDecoded::Whole) {
            EXPECT_EQ(std::int64_t(Decoded.Bytes.size()), C.Remaining);
        }
    }
}

TEST(Lzp, CancellationIsTestedAfterEveryTokenPastTheFourthByte)
{
    TCountingMonitor Monitor;
    EncodeTokens(Bytes("abcdabcdabcdX"), 2, &Monitor); // 4 verbatim bytes, then two tokens
    EXPECT_EQ(Monitor.Checks, 2);
    TCountingMonitor Short;
    EncodeTokens(Bytes("abcd"), 2, &Short);
    EXPECT_EQ(Short.Checks, 0);

    // Stopped after the first token: nothing more is coded.
    auto Lzp = std::make_unique<TLzp>();
    TRecorder Sink;
    TCountingMonitor Stop;
    Stop.StopAfter = 0;
    const TBytes Block = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(Lzp->EncodeBlock(Block.data(), 8, 2, Sink, Stop));
    EXPECT_EQ(Sink.Tokens, TBytes({1, 2, 3, 4, 5}));
    EXPECT_EQ(Stop.Progress, 5);
}

// Every block starts from empty tables, whatever ran on them before: a whole block, a long one,
// a stopped one, a corrupt one, on the same coder or on an ended job's tables. A stale entry
// would predict from the other block's positions and change the tokens.
TEST(Lzp, NoBlockSeesWhatAnEarlierOneLeft)
{
    const TBytes Block = Sample(20000, 3);
    TBytes Other = Sample(30000, 3); // the same text from its start, then more
    Other[10] ^= 0x55;
    const TBytes Long = Sample(300000, 3); // cleared as a whole, not by its positions
    const TBytes Expected = EncodeTokens(Block, 3);
    ASSERT_EQ(DecodeTokens(Expected, std::int64_t(Block.size())), Block);

    const auto Encode = [](TLzp& Lzp, const TBytes& B, int StopAfter = -1) {
        TRecorder Sink;
        TCountingMonitor Monitor;
        Monitor.StopAfter = StopAfter;
        Lzp.EncodeBlock(B.data(), std::int32_t(B.size()), 3, Sink, Monitor);
        return Sink.Tokens;
    };
    for (const TBytes* Before : std::initializer_list<const TBytes*>{&Other, &Long}) {
        for (const int StopAfter : {-1, 500}) {
            SCOPED_TRACE(testing::Message() << Before->size() << " bytes, stopped after " << StopAfter);
            {
                auto Lzp = std::make_unique<TLzp>();
                Encode(*Lzp, *Before, StopAfter);
                EXPECT_EQ(Encode(*Lzp, Block), Expected);
                Encode(*Lzp, *Before, StopAfter); // what an ended job leaves for the next
            }
            EXPECT_EQ(EncodeTokens(Block, 3), Expected);
        }
    }

    // The decoder likewise, after a block it found corrupt halfway.
    TBytes Damaged = EncodeTokens(Other, 3);
    Damaged.resize(Damaged.size() / 2);
    Damaged.push_back(181); // a match of endless 255s: past the block's end
    auto Lzp = std::make_unique<TLzp>();
    std::vector<std::uint8_t> Out(BlockSize);
    std::int32_t Length = 0;
    TCountingMonitor Monitor;
    TReplay Source{Damaged};
    ASSERT_EQ(Lzp->DecodeBlock(Out.data(), std::int64_t(Other.size()), Source, Length, Monitor),
              TLzp::TDecoded::Corrupt);
    TReplay Good{Expected};
    ASSERT_EQ(Lzp->DecodeBlock(Out.data(), std::int64_t(Block.size()), Good, Length, Monitor), TLzp::TDecoded::Whole);
    EXPECT_EQ(TBytes(Out.begin(), Out.begin() + Length), Block);
}

} // namespace
