/*
 * Drives the library through its C interface as an outside caller would and checks status codes,
 * restored bytes and header fields. The same containers go through the one-shot calls, the
 * allocating calls, callback streams and the push decoder, so that the routes are held to matching
 * results. TMemoryStream stands in for files and pipes: its callbacks share a read position and an
 * output buffer, and log the progress calls that later checks examine. Several tests change single
 * header bytes, so they depend on the header's layout and on the length of the stored name.
 */
#include "vorkal/vorkal.h"

#include "tests/support/References.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace vorkal;

namespace {

const std::string Corpus = VORKAL_CORPUS_DIR;

// The struct keeps the pointer passed as Name, not a copy, so the string must outlive each call
// that uses the options. Name is set after the init call, which fills the struct. With no name the
// header is 15 bytes long, which the tests that change bytes by position rely on.
vorkal_options Options(int Preset, const char* Name = nullptr)
{
    vorkal_options O;
    EXPECT_EQ(vorkal_options_init(&O, Preset), VORKAL_OK);
    O.name = Name;
    return O;
}

// Holds the result of either direction. Bytes is cut to the length the library reported, so it is
// empty when that length stayed 0.
struct TPacked {
    int Status;
    TBytes Bytes;
};

// A Cap of 0 selects the library's bound for the input, so an output with no room at all cannot be
// asked for through this helper. Status is returned unchecked: callers that expect success assert
// it or compare the bytes.
TPacked Compress(const TBytes& In, const vorkal_options* O, std::size_t Cap = 0)
{
    TBytes Out(Cap ? Cap : vorkal_compress_bound(In.size()));
    std::size_t Written = 0;
    const int Status = vorkal_compress(In.data(), In.size(), Out.data(), Out.size(), &Written, O);
    Out.resize(Written);
    return {Status, Out};
}

// Cap is the exact room offered, with no slack added, so a caller can offer one byte too few and
// see the refusal.
TPacked Decompress(const TBytes& In, std::size_t Cap)
{
    TBytes Out(Cap);
    std::size_t Written = 0;
    const int Status = vorkal_decompress(In.data(), In.size(), Out.data(), Out.size(), &Written);
    Out.resize(Written);
    return {Status, Out};
}

// A progress call, with the bytes written by then.
struct TCall {
    // Total is 0 while a compression reads its input for the first time, and the original size
    // once it codes.
    std::uint64_t Done, Total;
    std::size_t Written;
};

// Callbacks over memory: the input is read from Input (in pieces of at most Piece bytes, as
// a pipe gives them), the output collected in Output. Rewinding may switch to Second. The
// progress call numbered StopAt (from 1) asks to stop.
struct TMemoryStream {
    // Second, when not empty, replaces Input after a rewind, as if the file had changed between
    // two readings.
    TBytes Input, Output, Second;
    // Next is an offset into whichever input is being read. It never passes that input's end, so
    // the subtraction in Read cannot wrap.
    std::size_t Next = 0, Piece = 1000;
    bool UseSecond = false, FailWrites = false;
    std::vector<TCall> Calls;
    // Left at 0 it never stops a job, as the log already holds at least one call when the two are
    // compared.
    std::size_t StopAt = 0;

    // Hands out the smallest of the room offered, Piece and what is left, and returns 0 at the
    // end. With Piece at 1000 and ample room, an input of 2500 bytes arrives as 1000, 1000, 500
    // and then 0.
    static size_t Read(void* User, void* Buffer, size_t Size)
    {
        auto& S = *static_cast<TMemoryStream*>(User);
        const TBytes& From = S.UseSecond ? S.Second : S.Input;
        const std::size_t n = std::min({Size, S.Piece, From.size() - S.Next});
        std::copy_n(From.begin() + long(S.Next), n, static_cast<std::uint8_t*>(Buffer));
        S.Next += n;
        return n;
    }
    // The bytes are collected even when FailWrites is set; only the nonzero return tells the
    // library that the write failed.
    static int Write(void* User, const void* Buffer, size_t Size)
    {
        auto& S = *static_cast<TMemoryStream*>(User);
        const auto* b = static_cast<const std::uint8_t*>(Buffer);
        S.Output.insert(S.Output.end(), b, b + Size);
        return S.FailWrites ? -1 : 0;
    }
    // Next must go back to 0 together with the switch, as the offset reached in Input means
    // nothing in Second. Output and Calls are kept, so they cover all passes of a job.
    static int Rewind(void* User)
    {
        auto& S = *static_cast<TMemoryStream*>(User);
        S.Next = 0;
        S.UseSecond = !S.Second.empty();
        return 0;
    }
    // The call is logged before its number is compared, which makes StopAt count from 1. The
    // output's size is noted at that moment, so a later check can tell whether anything was
    // written after the stop.
    static int Progress(void* User, std::uint64_t Done, std::uint64_t Total)
    {
        auto& S = *static_cast<TMemoryStream*>(User);
        S.Calls.push_back({Done, Total, S.Output.size()});
        return S.Calls.size() == S.StopAt ? 1 : 0;
    }
    // The result points back at this object, which must stay in place and alive until the call
    // using it returns.
    vorkal_stream Callbacks() { return {Read, Write, Rewind, Progress, this}; }
};

// Compares with stored containers byte for byte, so a change in the coding that still round-trips
// fails here. Without a corpus the test is skipped, but the count at the end makes an incomplete
// one fail.
TEST(CApi, ReferenceContainersAreWrittenAndRestoredExactly)
{
    const std::vector<TReference> Found = References(Corpus);
    if (Found.empty())
        GTEST_SKIP() << "no corpus at " << Corpus;
    for (const TReference& R : Found) {
        SCOPED_TRACE(R.Container);
        const TBytes Original = *ReadFile(Corpus + "/" + R.Input);
        const TBytes Reference = *ReadFile(R.Container);
        vorkal_options O = Options(VORKAL_PRESET_DEFAULT, R.Input.c_str());
        // The settings recorded for the reference replace those of the preset, as the bytes can
        // match only if the same model made them.
        O.memory_mb = R.Settings.MemoryMb();
        O.order = R.Settings.Order();
        O.min_match = R.ShortestMatch;
        const TPacked Packed = Compress(Original, &O);
        ASSERT_EQ(Packed.Status, VORKAL_OK) << vorkal_strerror(Packed.Status);
        EXPECT_TRUE(Packed.Bytes == Reference) << "container differs";

        // Restored through the streaming call, in the small pieces a pipe gives.
        TMemoryStream S;
        S.Input = Reference;
        // An odd piece size keeps the reads from lining up with buffers whose sizes are powers of
        // two, so header and stream are split at uneven places.
        S.Piece = 4093;
        const vorkal_stream Callbacks = S.Callbacks();
        vorkal_info Info;
        ASSERT_EQ(vorkal_decompress_stream(&Callbacks, &Info), VORKAL_OK);
        EXPECT_TRUE(S.Output == Original) << "restored file differs";
        EXPECT_EQ(std::string(Info.name), R.Input);
        EXPECT_EQ(Info.settings_byte, unsigned(R.Settings.Byte()));
    }
    EXPECT_EQ(Found.size(), 8u);
}

// The one-shot, allocating and streaming calls must give identical bytes for a preset. The stream
// delivers its 300000 bytes in 300 pieces, so the container may not depend on how the input was
// cut.
TEST(CApi, EveryPresetRoundTripsOneShotAndStreamedAlike)
{
    const TBytes Input = Sample(300000, 3);
    for (int Preset = VORKAL_PRESET_MIN; Preset <= VORKAL_PRESET_MAX; ++Preset) {
        SCOPED_TRACE(Preset);
        const vorkal_options O = Options(Preset, "dir/sample.txt");
        const TPacked Packed = Compress(Input, &O);
        ASSERT_EQ(Packed.Status, VORKAL_OK);
        EXPECT_LT(Packed.Bytes.size(), Input.size() / 2);
        void* Alloc = nullptr;
        std::size_t Size = 0;
        ASSERT_EQ(vorkal_compress_alloc(Input.data(), Input.size(), &Alloc, &Size, &O), VORKAL_OK);
        EXPECT_TRUE(TBytes(static_cast<std::uint8_t*>(Alloc), static_cast<std::uint8_t*>(Alloc) + Size) ==
                    Packed.Bytes);
        // The block belongs to the caller and goes back through the library's own free function,
        // after the comparison has copied it.
        vorkal_free(Alloc);
        EXPECT_EQ(vorkal_decompressed_size(Packed.Bytes.data(), Packed.Bytes.size()), std::int64_t(Input.size()));
        const TPacked Restored = Decompress(Packed.Bytes, Input.size());
        ASSERT_EQ(Restored.Status, VORKAL_OK);
        EXPECT_TRUE(Restored.Bytes == Input);

        TMemoryStream S;
        S.Input = Input;
        const vorkal_stream Callbacks = S.Callbacks();
        ASSERT_EQ(vorkal_compress_stream(&Callbacks, &O), VORKAL_OK);
        EXPECT_TRUE(S.Output == Packed.Bytes) << "the streamed container differs from the one-shot one";
        // Asserted first because back() on an empty log is undefined. The last call must report
        // the whole input as done.
        ASSERT_FALSE(S.Calls.empty());
        EXPECT_EQ(S.Calls.back().Done, Input.size());
        EXPECT_EQ(S.Calls.back().Total, Input.size());
    }
}

TEST(CApi, HeaderAndProbe)
{
    vorkal_options O = Options(5, "/a/b/notes.txt");
    const TBytes Input = Sample(1000, 9);
    const TPacked Packed = Compress(Input, &O);
    ASSERT_EQ(Packed.Status, VORKAL_OK);
    vorkal_info Info;
    ASSERT_EQ(vorkal_read_header(Packed.Bytes.data(), Packed.Bytes.size(), &Info), VORKAL_OK);
    // The folder part given in the options is not stored: "/a/b/notes.txt" leaves 9 characters,
    // and 15 fixed bytes plus 9 make a header of 24.
    EXPECT_STREQ(Info.name, "notes.txt");
    EXPECT_EQ(Info.name_length, 9u);
    EXPECT_EQ(Info.original_size, 1000u);
    EXPECT_EQ(Info.memory_mb, 512);
    EXPECT_EQ(Info.order, 6);
    EXPECT_EQ(Info.settings_byte, 0xB6u);
    EXPECT_EQ(Info.transform, VORKAL_TRANSFORM_NONE);
    EXPECT_EQ(Info.header_size, 15u + 9u);
    // The header's own bytes are enough to read it; no part of the coded stream has to be at hand.
    EXPECT_EQ(vorkal_read_header(Packed.Bytes.data(), Info.header_size, &Info), VORKAL_OK);

    // The magic decides first, whatever the name. Without it, a container's extension in either
    // case turns the answer from 0 into the old-format code, or into the truncated one if there
    // are too few bytes to hold the magic.
    struct TCase {
        const char* What;
        TBytes Head;
        const char* Name;
        int Expected;
    } Cases[] = {
        {"magic", Packed.Bytes, nullptr, 1},
        {"magic, any name", Packed.Bytes, "x.txt", 1},
        {"plain file", {'a', 'b', 'c', 'd'}, "x.txt", 0},
        {"old format", {'a', 'b', 'c', 'd'}, "dir/X.VKL", VORKAL_E_OLD_FORMAT},
        {"named .vkl, too short", {'a'}, "x.vkl", VORKAL_E_TRUNCATED},
        {"no name", {'a', 'b', 'c', 'd'}, nullptr, 0},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(vorkal_probe(C.Head.data(), C.Head.size(), C.Name), C.Expected) << C.What;
}

// Runs each broken container through the one-shot, allocating and streaming calls, which must
// agree on the code. The failed one-shot call must also report no bytes, even where the fault lies
// deep in the stream and much was decoded before it.
TEST(CApi, FailuresAreCodesNeverSuccess)
{
    const TBytes Input = Sample(50000, 4);
    const vorkal_options O = Options(2);
    const TBytes Good = Compress(Input, &O).Bytes;
    // Works on a copy, so the cases don't add up. With no name stored, byte 4 holds the settings,
    // 5 the transform, 7 to 10 the size and 11 to 14 the CRC. Flipping a bit with XOR is certain
    // to differ from what was there.
    auto Changed = [&](std::size_t At, std::uint8_t Value) {
        TBytes B = Good;
        B[At] = Value;
        return B;
    };
    TBytes Trailing = Good;
    Trailing.push_back(0);
    TBytes Joined = Good;
    Joined.insert(Joined.end(), Good.begin(), Good.end());
    const auto Cut = [&Good](std::size_t Kept) { return TBytes(Good.begin(), Good.begin() + long(Kept)); };
    struct TCase {
        const char* What;
        TBytes Container;
        int Expected;
    } Cases[] = {
        {"not a container", TBytes(100, 'x'), VORKAL_E_NOT_CONTAINER},
        {"cut in the header", TBytes(Good.begin(), Good.begin() + 10), VORKAL_E_TRUNCATED},
        {"unknown settings", Changed(4, 0x41), VORKAL_E_UNSUPPORTED},
        {"unknown transform", Changed(5, 6), VORKAL_E_UNSUPPORTED},
        {"damaged stream", Changed(Good.size() / 2, std::uint8_t(Good[Good.size() / 2] ^ 0x10)), VORKAL_E_DAMAGED},
        {"wrong CRC", Changed(11, std::uint8_t(Good[11] ^ 1)), VORKAL_E_DAMAGED},
        {"the magic alone", Cut(4), VORKAL_E_TRUNCATED},
        {"the header alone", Cut(15), VORKAL_E_TRUNCATED},
        {"a tenth of the stream", Cut(Good.size() / 10), VORKAL_E_TRUNCATED},
        {"the last 4 bytes cut", Cut(Good.size() - 4), VORKAL_E_TRUNCATED},
        {"a byte behind the stream", Trailing, VORKAL_E_TRAILING},
        {"two containers joined", Joined, VORKAL_E_TRAILING},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        const TPacked One = Decompress(C.Container, Input.size());
        EXPECT_EQ(One.Status, C.Expected) << vorkal_strerror(One.Status);
        EXPECT_TRUE(One.Bytes.empty());
        void* Alloc = nullptr;
        std::size_t Written = 0;
        EXPECT_EQ(vorkal_decompress_alloc(C.Container.data(), C.Container.size(), &Alloc, &Written), C.Expected);
        TMemoryStream S;
        S.Input = C.Container;
        const vorkal_stream Callbacks = S.Callbacks();
        EXPECT_EQ(vorkal_decompress_stream(&Callbacks, nullptr), C.Expected);
    }
    // A stream that cannot be read again cannot tell bytes behind a container from damage.
    TMemoryStream Pipe;
    Pipe.Input = Trailing;
    // Restoring accepts a stream with neither rewind nor progress, while compressing refuses one
    // without rewind.
    const vorkal_stream NoRewind{TMemoryStream::Read, TMemoryStream::Write, nullptr, nullptr, &Pipe};
    EXPECT_EQ(vorkal_decompress_stream(&NoRewind, nullptr), VORKAL_E_DAMAGED);

    EXPECT_EQ(Decompress(Good, Input.size() - 1).Status, VORKAL_E_BUFFER);
    // 100 bytes hold the 15-byte header but not the stream; 5 bytes cannot hold even the header.
    // Both must end in the same code.
    EXPECT_EQ(Compress(Input, &O, 100).Status, VORKAL_E_BUFFER);
    EXPECT_EQ(Compress(Input, &O, 5).Status, VORKAL_E_BUFFER);

    vorkal_options Bad;
    EXPECT_EQ(vorkal_options_init(&Bad, 0), VORKAL_E_ARGUMENT);
    EXPECT_EQ(vorkal_options_init(&Bad, 6), VORKAL_E_ARGUMENT);
    EXPECT_EQ(vorkal_options_init(nullptr, 2), VORKAL_E_ARGUMENT);
    // Changes one member of a valid set of options, so a refusal can only come from that member.
    // The size member is copied along, which keeps the struct itself acceptable.
    const auto With = [&O](auto Change) {
        vorkal_options Copy = O;
        Change(Copy);
        return Copy;
    };
    for (const vorkal_options& B :
         {With([](auto& o) { o.memory_mb = 48; }), With([](auto& o) { o.memory_mb = 1024; }),
          With([](auto& o) { o.order = 1; }), With([](auto& o) { o.order = 16; }),
          With([](auto& o) { o.min_match = 1; }), With([](auto& o) { o.min_match = 256; }),
          With([](auto& o) { o.transform = VORKAL_TRANSFORM_LANE_MERGE; }), With([](auto& o) { o.transform = 6; })})
        EXPECT_EQ(Compress(Input, &B).Status, VORKAL_E_ARGUMENT);
    std::size_t Written = 0;
    // A null pointer with a nonzero length is an argument error. The output has no room here
    // either, yet the code must not be the one for a short buffer.
    EXPECT_EQ(vorkal_compress(nullptr, 10, nullptr, 0, &Written, &O), VORKAL_E_ARGUMENT);
    EXPECT_EQ(vorkal_decompress(Good.data(), Good.size(), nullptr, 10, &Written), VORKAL_E_ARGUMENT);
    // 0 means that no bound exists: 2^31 is one more than the largest size a header may claim,
    // 0x7FFFFFFF.
    EXPECT_EQ(vorkal_compress_bound(std::size_t(1) << 31), 0u);
    EXPECT_STREQ(vorkal_strerror(VORKAL_E_DAMAGED), "Input data corrupt");
    EXPECT_STREQ(vorkal_strerror(VORKAL_E_TRAILING), "Trailing data after the container");
}

// A caller built against a later header, whose structs have a member more.
template <class TStruct>
struct TLater {
    // Later follows directly behind Known, as a struct's size is a multiple of its alignment. A
    // library writing even one byte past the struct it knows would change it.
    TStruct Known;
    int Later;
};

TEST(CApi, StructsCarryTheirSizeForLaterMembers)
{
    vorkal_options O;
    ASSERT_EQ(vorkal_options_init(&O, 3), VORKAL_OK);
    EXPECT_EQ(O.size, sizeof O);
    const TPacked Packed = Compress(Sample(1000, 2), &O);
    ASSERT_EQ(Packed.Status, VORKAL_OK);

    // The library fills what it knows, says how much, and leaves the rest alone.
    TLater<vorkal_options> LaterOptions;
    LaterOptions.Later = 12345;
    // The form with the trailing underscore takes the struct's size as an argument, which lets the
    // test pose as a caller with a larger or smaller struct.
    ASSERT_EQ(vorkal_options_init_(&LaterOptions.Known, 3, sizeof LaterOptions), VORKAL_OK);
    EXPECT_EQ(LaterOptions.Known.size, sizeof(vorkal_options));
    EXPECT_EQ(LaterOptions.Later, 12345);
    TLater<vorkal_info> LaterInfo;
    LaterInfo.Later = 12345;
    ASSERT_EQ(vorkal_read_header_(Packed.Bytes.data(), Packed.Bytes.size(), &LaterInfo.Known, sizeof LaterInfo),
              VORKAL_OK);
    EXPECT_EQ(LaterInfo.Known.size, sizeof(vorkal_info));
    EXPECT_EQ(LaterInfo.Known.memory_mb, 64);
    EXPECT_EQ(LaterInfo.Later, 12345);

    // Options filled by hand, with no size, and structs smaller than any release's.
    vorkal_options ByHand = O;
    ByHand.size = 0;
    // A size of 0 shows that the init call was skipped, so the other members are not relied on
    // although they are valid here.
    EXPECT_EQ(Compress(Sample(1000, 2), &ByHand).Status, VORKAL_E_ARGUMENT);
    EXPECT_EQ(vorkal_options_init_(&O, 3, sizeof O - sizeof(int) - 8), VORKAL_E_ARGUMENT);
    vorkal_info Info;
    EXPECT_EQ(vorkal_read_header_(Packed.Bytes.data(), Packed.Bytes.size(), &Info, 8), VORKAL_E_ARGUMENT);

    EXPECT_STREQ(vorkal_version(), VORKAL_VERSION_STRING);
    EXPECT_EQ(vorkal_version_number(), VORKAL_VERSION_NUMBER);
    EXPECT_EQ(std::to_string(VORKAL_VERSION_MAJOR) + "." + std::to_string(VORKAL_VERSION_MINOR) + "." +
                  std::to_string(VORKAL_VERSION_PATCH),
              VORKAL_VERSION_STRING);
}

// Ties the estimate of memory to the limit that a restore enforces: a caller who allows exactly
// the estimated amount must succeed, and one byte less must be refused.
TEST(CApi, MemoryIsTheCallersToBound)
{
    // The model's table and the rest of the job, 30 to 45 MiB.
    std::int64_t Less = 0;
    // Only powers of two are asked for. For 64 the answer must lie between 80 and 112 MiB, and it
    // must grow with each step; 48 lies between two steps and 1024 beyond the last.
    for (int Mb = 4; Mb <= 512; Mb *= 2) {
        SCOPED_TRACE(Mb);
        const std::int64_t Need = vorkal_memory_needed(Mb);
        EXPECT_GT(Need, (std::int64_t(Mb) + 16) << 20);
        EXPECT_LT(Need, (std::int64_t(Mb) + 48) << 20);
        EXPECT_GT(Need, Less);
        Less = Need;
    }
    EXPECT_EQ(vorkal_memory_needed(48), VORKAL_E_ARGUMENT);
    EXPECT_EQ(vorkal_memory_needed(1024), VORKAL_E_ARGUMENT);

    // A container of the High preset asks for 64 MiB of model: refused below its need, with its
    // header told and nothing else done.
    const TBytes Input = Sample(20000, 4);
    const vorkal_options O = Options(3);
    const TPacked Packed = Compress(Input, &O);
    ASSERT_EQ(Packed.Status, VORKAL_OK);
    const auto Need = std::uint64_t(vorkal_memory_needed(64));
    for (const std::uint64_t Limit : {Need - 1, Need}) {
        SCOPED_TRACE(Limit);
        TMemoryStream S;
        S.Input = Packed.Bytes;
        const vorkal_stream Callbacks = S.Callbacks();
        vorkal_info Info;
        const int Status = vorkal_decompress_stream_limited(&Callbacks, &Info, Limit);
        // Checked for both limits: the header's fields are filled in even when the restore is
        // refused, so a caller can say how much the container asks for.
        EXPECT_EQ(Info.memory_mb, 64);
        if (Limit < Need) {
            EXPECT_EQ(Status, VORKAL_E_MEMORY_LIMIT);
            EXPECT_TRUE(S.Output.empty());
            EXPECT_TRUE(S.Calls.empty());
        } else {
            EXPECT_EQ(Status, VORKAL_OK);
            EXPECT_TRUE(S.Output == Input);
        }
    }
}

// Sets the header's size field of a container whose stored name is Name.
TBytes WithSize(TBytes Container, std::size_t NameLength, std::uint32_t Size)
{
    // The field is little-endian and starts 7 bytes plus the name's length into the container.
    // With the name "a" it covers bytes 8 to 11, and 0x80000000 is stored there as 00 00 00 80.
    // NameLength must match the stored name, or other fields are overwritten.
    for (std::size_t i = 0; i < 4; ++i)
        Container[7 + NameLength + i] = std::uint8_t(Size >> (8 * i));
    return Container;
}

TEST(CApi, AHeaderIsCheckedWholeBeforeItsSizeIsTrusted)
{
    const vorkal_options O = Options(1, "a");
    const TPacked Packed = Compress({'h', 'e', 'l', 'l', 'o'}, &O);
    ASSERT_EQ(Packed.Status, VORKAL_OK);
    // A size no writer stores is a damaged header, at every call that reads one.
    const TBytes Negative = WithSize(Packed.Bytes, 1, 0x80000000u);
    vorkal_info Info;
    EXPECT_EQ(vorkal_read_header(Negative.data(), Negative.size(), &Info), VORKAL_E_DAMAGED);
    EXPECT_EQ(vorkal_decompressed_size(Negative.data(), Negative.size()), VORKAL_E_DAMAGED);
    EXPECT_EQ(Decompress(Negative, 100).Status, VORKAL_E_DAMAGED);
    TMemoryStream S;
    S.Input = Negative;
    const vorkal_stream Callbacks = S.Callbacks();
    EXPECT_EQ(vorkal_decompress_stream(&Callbacks, nullptr), VORKAL_E_DAMAGED);

    // A few bytes claiming 2 GiB less one: the library allocates as the stream decodes, so
    // the stream's end is found, not the claimed size allocated.
    const TBytes Claim = WithSize(Packed.Bytes, 1, 0x7FFFFFFFu);
    // Both results start with values a failure must not leave behind, so the checks below prove
    // that the call itself resets them to null and 0.
    void* Out = &Info;
    std::size_t Written = 1;
    const int Status = vorkal_decompress_alloc(Claim.data(), Claim.size(), &Out, &Written);
    EXPECT_TRUE(Status == VORKAL_E_DAMAGED || Status == VORKAL_E_TRUNCATED) << vorkal_strerror(Status);
    EXPECT_EQ(Out, nullptr);
    EXPECT_EQ(Written, 0u);

    ASSERT_EQ(vorkal_decompress_alloc(Packed.Bytes.data(), Packed.Bytes.size(), &Out, &Written), VORKAL_OK);
    ASSERT_EQ(Written, 5u);
    EXPECT_EQ(std::memcmp(Out, "hello", 5), 0);
    vorkal_free(Out);
}

// A few KiB of text over and over, a random byte every 997: it codes to a stream far shorter
// than one 64 KiB write of the coder, in many tokens.
TBytes Repetitive(std::size_t Size)
{
    // The period of 4096 and the odd step of 997 drift against each other, so the random bytes
    // fall on different places in the text. The fixed seed gives the same data on every run.
    const TBytes Period = Sample(4096, 21);
    std::mt19937 Rng(22);
    TBytes Data(Size);
    for (std::size_t i = 0; i < Size; ++i)
        Data[i] = i % 997 == 0 ? std::uint8_t(Rng()) : Period[i % Period.size()];
    return Data;
}

// The calls of a stage (those telling Total): done never goes back, and it moves on every MiB
// or so from 0 to Size, however little the coded stream grows. A stage that ended well ends
// at Size.
void ExpectSteadyProgress(const std::vector<TCall>& Calls, std::uint64_t Total, std::uint64_t Size, bool Whole)
{
    // Twice the expected step of one MiB, which leaves room for a token or a buffer that runs over
    // the mark.
    constexpr std::uint64_t MostBetween = 2 << 20;
    std::uint64_t Last = 0;
    for (const TCall& C : Calls)
        if (C.Total == Total) {
            // Done and Last are unsigned: a count going back would also wrap in the subtraction
            // below and fail that check. Last is kept per Total, so the calls of another stage
            // don't disturb it.
            EXPECT_GE(C.Done, Last);
            EXPECT_LE(C.Done - Last, MostBetween) << "at " << C.Done;
            Last = C.Done;
        }
    if (Whole)
        EXPECT_EQ(Last, Size);
    else
        EXPECT_LE(Size - Last, MostBetween);
}

// A stop asked for at any progress call ends the call at once: no further call, nothing more
// written.
void ExpectStopsAtOnce(const TBytes& Input, const std::vector<std::size_t>& StopAt,
                       const std::function<int(const vorkal_stream&)>& Call)
{
    // The numbers in StopAt must be 1 or more and no larger than the count of calls in a full run;
    // otherwise the job would finish without being stopped.
    for (const std::size_t k : StopAt) {
        SCOPED_TRACE("stopped at call " + std::to_string(k));
        TMemoryStream S;
        S.Input = Input;
        S.StopAt = k;
        EXPECT_EQ(Call(S.Callbacks()), VORKAL_E_CANCELLED);
        // Asserted, not just expected, because the next line reads the last entry of the log.
        ASSERT_EQ(S.Calls.size(), k);
        EXPECT_EQ(S.Output.size(), S.Calls.back().Written);
    }
}

TEST(CApi, StreamsReportEveryMebibyteAndStopAtOnce)
{
    const TBytes Input = Repetitive((5 << 20) - 12345);
    const vorkal_options O = Options(1);
    const auto CompressStream = [&O](const vorkal_stream& Callbacks) { return vorkal_compress_stream(&Callbacks, &O); };
    const auto DecompressStream = [](const vorkal_stream& Callbacks) {
        return vorkal_decompress_stream(&Callbacks, nullptr);
    };

    TMemoryStream Packing;
    Packing.Input = Input;
    ASSERT_EQ(CompressStream(Packing.Callbacks()), VORKAL_OK);
    // Makes sure the data does its work: with a container below 64 KiB, progress tied to the
    // coder's writes would hardly move over 5 MiB of input.
    ASSERT_LT(Packing.Output.size(), 1u << 16);
    EXPECT_TRUE(Packing.Output == Compress(Input, &O).Bytes);
    // The first reading, of a size not known yet, then the coding.
    const std::vector<TCall>& Calls = Packing.Calls;
    // All calls of the first reading must come before the first one of the coding, which also lets
    // Reading serve as the number of the last reading call below.
    EXPECT_TRUE(std::is_partitioned(Calls.begin(), Calls.end(), [](const TCall& C) { return C.Total == 0; }));
    ExpectSteadyProgress(Calls, 0, Input.size(), false);
    ExpectSteadyProgress(Calls, Input.size(), Input.size(), true);
    const auto Reading =
        std::size_t(std::count_if(Calls.begin(), Calls.end(), [](const TCall& C) { return C.Total == 0; }));
    // Stops at the first and last call of the reading, and at the first, a middle and the last
    // call of the coding. Even at the last call, with all input done, the answer must be the
    // cancelled code and not success.
    ExpectStopsAtOnce(Input, {1, Reading, Reading + 1, (Reading + Calls.size()) / 2, Calls.size()}, CompressStream);

    // The one-shot restore that grows its buffer, over several MiB.
    void* Alloc = nullptr;
    std::size_t Size = 0;
    ASSERT_EQ(vorkal_decompress_alloc(Packing.Output.data(), Packing.Output.size(), &Alloc, &Size), VORKAL_OK);
    EXPECT_TRUE(TBytes(static_cast<std::uint8_t*>(Alloc), static_cast<std::uint8_t*>(Alloc) + Size) == Input);
    vorkal_free(Alloc);

    TMemoryStream Restoring;
    Restoring.Input = Packing.Output;
    ASSERT_EQ(DecompressStream(Restoring.Callbacks()), VORKAL_OK);
    EXPECT_TRUE(Restoring.Output == Input);
    ExpectSteadyProgress(Restoring.Calls, Input.size(), Input.size(), true);
    // A byte behind the container: the stream is decoded again to tell it from damage, and
    // what was told stands.
    TMemoryStream Trailing;
    Trailing.Input = Packing.Output;
    Trailing.Input.push_back('\n');
    EXPECT_EQ(DecompressStream(Trailing.Callbacks()), VORKAL_E_TRAILING);
    // The second decoding must not report from 0 again, as Done would then go back. Reaching the
    // full size is not asked for, since the job fails.
    ExpectSteadyProgress(Trailing.Calls, Input.size(), Input.size(), false);
    const std::size_t Last = Restoring.Calls.size();
    ExpectStopsAtOnce(Packing.Output, {1, Last / 2, Last}, DecompressStream);
}

// Pushes Container into a new decoder Piece bytes at a time, taking its output OutSize bytes
// at a time; the restored bytes, and the code of the push or the finish that failed.
struct TPushed {
    int Status;
    TBytes Bytes;
};

// OutSize must not be 0: an empty buffer always counts as full, so the draining loop would not
// end. Feeding stops at the first failing code, and finish is called only if all pushes succeeded.
TPushed PushAll(const TBytes& Container, std::size_t Piece, std::size_t OutSize, std::uint64_t MemoryLimit = 0)
{
    vorkal_decoder* Decoder = nullptr;
    EXPECT_EQ(vorkal_decoder_create(&Decoder, MemoryLimit), VORKAL_OK);
    TPushed Result{VORKAL_OK, {}};
    TBytes Out(OutSize);
    std::size_t Produced = 0;
    for (std::size_t At = 0; At < Container.size() && Result.Status == VORKAL_OK; At += Piece) {
        const std::size_t n = std::min(Piece, Container.size() - At);
        Result.Status = vorkal_decoder_push(Decoder, Container.data() + At, n, Out.data(), Out.size(), &Produced);
        Result.Bytes.insert(Result.Bytes.end(), Out.begin(), Out.begin() + long(Produced));
        // A full output: the rest before more input.
        while (Result.Status == VORKAL_OK && Produced == Out.size()) {
            Result.Status = vorkal_decoder_push(Decoder, nullptr, 0, Out.data(), Out.size(), &Produced);
            Result.Bytes.insert(Result.Bytes.end(), Out.begin(), Out.begin() + long(Produced));
        }
    }
    if (Result.Status == VORKAL_OK)
        do {
            // The buffer code here is no failure but says that more output waits. The bytes of
            // that call are appended before the loop goes round, or they would be overwritten.
            Result.Status = vorkal_decoder_finish(Decoder, Out.data(), Out.size(), &Produced);
            Result.Bytes.insert(Result.Bytes.end(), Out.begin(), Out.begin() + long(Produced));
        } while (Result.Status == VORKAL_E_BUFFER);
    vorkal_decoder_free(Decoder);
    return Result;
}

TEST(CApi, APushedContainerIsRestoredAsItsBytesArrive)
{
    const TBytes Input = Repetitive((3 << 20) + 777);
    const vorkal_options O = Options(1);
    const TBytes Packed = Compress(Input, &O).Bytes;
    // In pieces from a byte up, out through buffers small and large.
    for (const auto& [Piece, OutSize] :
         {std::pair<std::size_t, std::size_t>{1, 100000}, {4093, 1000}, {1 << 20, 1 << 22}}) {
        SCOPED_TRACE(std::to_string(Piece) + " in, " + std::to_string(OutSize) + " out");
        const TPushed Pushed = PushAll(Packed, Piece, OutSize);
        EXPECT_EQ(Pushed.Status, VORKAL_OK) << vorkal_strerror(Pushed.Status);
        EXPECT_TRUE(Pushed.Bytes == Input);
    }
    const TBytes Small = Compress(Sample(30000, 6), &O).Bytes;
    TBytes Trailing = Small;
    Trailing.push_back(0);
    EXPECT_EQ(PushAll(TBytes(Small.begin(), Small.end() - 100), 1000, 5000).Status, VORKAL_E_TRUNCATED);
    // The decoder sees its input once, so it cannot decode again to tell a trailing byte from
    // damage. It gives the same code as a stream without rewind.
    EXPECT_EQ(PushAll(Trailing, 1000, 5000).Status, VORKAL_E_DAMAGED);
    EXPECT_EQ(PushAll(TBytes(100, 'x'), 10, 5000).Status, VORKAL_E_NOT_CONTAINER);
    EXPECT_EQ(PushAll(Small, 1000, 5000, std::uint64_t(vorkal_memory_needed(16)) - 1).Status, VORKAL_E_MEMORY_LIMIT);

    // Freed halfway, with its thread waiting for input or for its output to be taken.
    for (const std::size_t OutSize : {std::size_t(0), std::size_t(1) << 22}) {
        vorkal_decoder* Decoder = nullptr;
        ASSERT_EQ(vorkal_decoder_create(&Decoder, 0), VORKAL_OK);
        TBytes Out(OutSize);
        std::size_t Produced = 0;
        EXPECT_EQ(vorkal_decoder_push(Decoder, Packed.data(), Packed.size() / 2, Out.data(), Out.size(), &Produced),
                  VORKAL_OK);
        vorkal_decoder_free(Decoder);
    }
    vorkal_decoder_free(nullptr);
}

TEST(CApi, StreamsTellChangesAndFailedCallbacks)
{
    const TBytes Input = Sample(400000, 5);
    const vorkal_options O = Options(1);
    {
        SCOPED_TRACE("other bytes on the second reading");
        TMemoryStream S;
        S.Input = Input;
        S.Second = Input;
        // One flipped bit with the length unchanged, so only the content can show that the second
        // reading differs from the first.
        S.Second[1000] ^= 1;
        const vorkal_stream Callbacks = S.Callbacks();
        EXPECT_EQ(vorkal_compress_stream(&Callbacks, &O), VORKAL_E_CHANGED);
    }
    {
        SCOPED_TRACE("a failing write");
        TMemoryStream S;
        S.Input = Input;
        S.FailWrites = true;
        const vorkal_stream Callbacks = S.Callbacks();
        EXPECT_EQ(vorkal_compress_stream(&Callbacks, &O), VORKAL_E_IO);
    }
    // The user pointer is null and Read would dereference it, so the refusal has to come before
    // any callback is called.
    const vorkal_stream NoRewind{TMemoryStream::Read, TMemoryStream::Write, nullptr, nullptr, nullptr};
    EXPECT_EQ(vorkal_compress_stream(&NoRewind, &O), VORKAL_E_ARGUMENT);
}

// The expected containers are made one after the other first, so state shared between jobs would
// show as a difference. The options are only read by both threads, and each writes its own result,
// looked at after the joins.
TEST(CApi, ThreadsCodeAtOnceWithTheirOwnJobs)
{
    const TBytes A = Sample(200000, 11), B = Sample(200000, 12);
    const vorkal_options O = Options(2);
    const TBytes ExpectedA = Compress(A, &O).Bytes, ExpectedB = Compress(B, &O).Bytes;
    TPacked GotA, GotB;
    std::thread First([&] { GotA = Compress(A, &O); });
    std::thread Second([&] { GotB = Compress(B, &O); });
    First.join();
    Second.join();
    EXPECT_TRUE(GotA.Bytes == ExpectedA);
    EXPECT_TRUE(GotB.Bytes == ExpectedB);
}

} // namespace
