#include "process/Process.h"
#include "engine/Codec.h"
#include "platform/TableMemory.h"
#ifndef _WIN32
#include "tests/support/AddressLimit.h"
#include "tests/support/FailStream.h"
#endif
#include "tests/support/MemStream.h"
#include "tests/support/Sanitizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#ifndef _WIN32
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#endif

using namespace vorkal;

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TResult {
    TJobOutcome Outcome;
    std::uint32_t Crc;
    TBytes Output;
    std::int64_t Progress;
};

TResult Run(bool IsArchive, const TBytes& Input, std::int32_t OriginalSize, int SettingsByte = 0x74,
            TTransform TransformType = TTransform::None, int ShortestMatch = 11)
{
    TMemReader In(Input);
    TMemWriter Out;
    TJobRecord Job;
    Job.IsArchive = IsArchive;
    Job.SettingsByte = SettingsByte;
    Job.TransformType = TransformType;
    Job.ShortestMatch = ShortestMatch;
    Job.OriginalSize = OriginalSize;
    Job.In = &In.Source();
    Job.Out = &Out.Sink();
    Job.ResultCrc = 0xDEADBEEF;
    auto Worker = std::make_unique<TProcess>(Job);
    Worker->Execute();
    return {Job.Outcome, Job.ResultCrc, Out.Take(), Job.Progress.load()};
}

TResult Compress(const TBytes& Input, int SettingsByte = 0x74, TTransform TransformType = TTransform::None,
                 int ShortestMatch = 11)
{
    return Run(false, Input, std::int32_t(Input.size()), SettingsByte, TransformType, ShortestMatch);
}

TResult Decompress(const TBytes& Coded, std::int32_t Size, int SettingsByte = 0x74,
                   TTransform TransformType = TTransform::None)
{
    return Run(true, Coded, Size, SettingsByte, TransformType, 0);
}

std::uint32_t CrcOf(const TBytes& B) { return Crc32Of(B.data(), B.size()); }

// Compressible but not trivial: zero runs and text with random bytes and call opcodes.
TBytes Sample(std::size_t Size, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    TBytes Data;
    Data.reserve(Size);
    while (Data.size() < Size) {
        switch (Rng() % 4) {
        case 0:
            Data.insert(Data.end(), Rng() % 4096, 0);
            break;
        case 1:
            for (const char* p = "sample text, "; *p; ++p)
                Data.push_back(std::uint8_t(*p));
            break;
        case 2:
            Data.push_back(0xE8);
            [[fallthrough]];
        default:
            for (int i = Rng() % 16; i > 0; --i)
                Data.push_back(std::uint8_t(Rng()));
        }
    }
    Data.resize(Size);
    return Data;
}

void ExpectRoundTrip(const TBytes& Input, TTransform TransformType, int SettingsByte = 0x74)
{
    const TResult Packed = Compress(Input, SettingsByte, TransformType);
    ASSERT_EQ(Packed.Outcome, TJobOutcome::Done);
    EXPECT_EQ(Packed.Crc, CrcOf(Input)); // of the file itself, never of transformed bytes
    EXPECT_EQ(Packed.Progress, std::int64_t(Input.size()));
    const TResult Restored = Decompress(Packed.Output, std::int32_t(Input.size()), SettingsByte, TransformType);
    ASSERT_EQ(Restored.Outcome, TJobOutcome::Done);
    EXPECT_EQ(Restored.Crc, CrcOf(Input));
    EXPECT_EQ(Restored.Progress, std::int64_t(Input.size()));
    EXPECT_TRUE(Restored.Output == Input);
}

TEST(Process, EmptyInput)
{
    const TResult Packed = Compress({});
    EXPECT_EQ(Packed.Outcome, TJobOutcome::Done);
    EXPECT_EQ(Packed.Output, TBytes{0x00});
    EXPECT_EQ(Packed.Crc, 0u);
    const TResult Restored = Decompress(Packed.Output, 0);
    EXPECT_EQ(Restored.Outcome, TJobOutcome::Done);
    EXPECT_TRUE(Restored.Output.empty());
    EXPECT_EQ(Restored.Crc, 0u);
}

TEST(Process, SmallInputMatchesTheCoderFedWithTokens)
{
    // Without a transform or a repeat, the coded stream is the coder's own output for the bytes.
    const TBytes Input = {'h', 'e', 'l', 'l', 'o'};
    const std::int32_t Params[2] = {23, 4};
    TMemorySink Out;
    TByteStream Stream(Out);
    {
        auto Codec = std::make_unique<TCodec>(TCodec::Encode, Params, Stream);
        for (std::uint8_t c : Input)
            Codec->EncodeByte(c);
        Codec->Finish();
    }
    ASSERT_TRUE(Stream.Flush());
    EXPECT_EQ(Compress(Input).Output, Out.Bytes);
}

TEST(Process, BlockBoundaries)
{
    // One full block, and one block plus a single byte.
    for (std::size_t Size : {std::size_t(BlockSize), std::size_t(BlockSize) + 1}) {
        SCOPED_TRACE(Size);
        ExpectRoundTrip(Sample(Size, 1), TTransform::None);
    }
}

TEST(Process, MultiBlockJobsWithEveryTransform)
{
    VORKAL_SKIP_UNDER_THREAD_SANITIZER();
    const TBytes Input = Sample(2 * std::size_t(BlockSize) + 100000, 2);
    for (TTransform Type : {TTransform::None, TTransform::CallFilter, TTransform::Delta, TTransform::DeltaTwoLanes,
                            TTransform::DeltaFourLanes}) {
        SCOPED_TRACE(TransformName(Type));
        ExpectRoundTrip(Input, Type);
    }
}

TEST(Process, LaneMergeTypeDecodesWithoutAForwardStep)
{
    // Type 2 is applied only when decoding: a stream coded without a transform comes back
    // through the four-lane merge.
    const TBytes Input = Sample(70000, 3);
    const TResult Packed = Compress(Input, 0x74);
    const TResult Restored = Decompress(Packed.Output, std::int32_t(Input.size()), 0x74, TTransform::LaneMerge);
    ASSERT_EQ(Restored.Outcome, TJobOutcome::Done);
    TBytes Expected(Input.size());
    std::size_t k = 0;
    for (std::size_t Start : {0, 2, 1, 3})
        for (std::size_t i = Start; i < Input.size(); i += 4)
            Expected[i] = Input[k++];
    EXPECT_TRUE(Restored.Output == Expected);
    EXPECT_EQ(Restored.Crc, CrcOf(Expected));
}

TEST(Process, ShortestMatchOnlyShapesCompression)
{
    const TBytes Input = Sample(300000, 4);
    for (int ShortestMatch : {1, 2, 255}) {
        SCOPED_TRACE(ShortestMatch);
        const TResult Packed = Compress(Input, 0x62, TTransform::None, ShortestMatch);
        const TResult Restored = Decompress(Packed.Output, std::int32_t(Input.size()), 0x62);
        EXPECT_TRUE(Restored.Output == Input);
    }
    EXPECT_NE(Compress(Input, 0x62, TTransform::None, 2).Output, Compress(Input, 0x62, TTransform::None, 255).Output);
}

TEST(Process, RefusesSettingsNoJobCanRunWith)
{
    TJobRecord Job;
    EXPECT_THROW(std::make_unique<TProcess>(Job), std::invalid_argument) << "no source and no sink";
    TMemorySource In(nullptr, 0);
    TMemorySink Out;
    Job.In = &In;
    EXPECT_THROW(std::make_unique<TProcess>(Job), std::invalid_argument) << "no sink";
    Job.Out = &Out;
    EXPECT_NO_THROW(std::make_unique<TProcess>(Job));
    for (int ShortestMatch : {0, 256}) {
        Job.ShortestMatch = ShortestMatch;
        EXPECT_THROW(std::make_unique<TProcess>(Job), std::invalid_argument) << ShortestMatch;
    }
    Job.ShortestMatch = 11;
    for (int Byte : {0x41, 0x3F, 0xC2, 0x70}) {
        Job.SettingsByte = Byte;
        EXPECT_THROW(std::make_unique<TProcess>(Job), std::invalid_argument) << Byte;
    }
}

struct TThreadedJob {
    TMemReader In;
    TMemWriter Out;
    TJobRecord Job;
    std::unique_ptr<TProcess> Worker;

    TThreadedJob(bool IsArchive, const TBytes& Input, std::int32_t Size) : In(Input)
    {
        Job.IsArchive = IsArchive;
        Job.OriginalSize = Size;
        Job.In = &In.Source();
        Job.Out = &Out.Sink();
        Job.ResultCrc = 0xDEADBEEF;
        Worker = std::make_unique<TProcess>(Job);
    }
};

TEST(Process, CancelledCompressionEndsAtTheNextToken)
{
    const TBytes Input = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    TThreadedJob T(false, Input, 10);
    T.Worker->SetPaused(true); // holds at the first token boundary
    std::atomic<bool> Ended{false};
    T.Worker->Start([&] { Ended = true; });
    while (T.Job.Progress.load() < 5)
        std::this_thread::yield();
    T.Worker->Terminate();
    T.Worker->Wait();
    EXPECT_TRUE(Ended);
    EXPECT_EQ(T.Job.Outcome, TJobOutcome::Cancelled);
    EXPECT_EQ(T.Job.ResultCrc, 0xDEADBEEFu);
    // Four verbatim bytes and one literal were coded, and nothing after them.
    EXPECT_EQ(T.Job.Progress.load(), 5);
}

TEST(Process, CancelledDecompressionWritesNothingOfItsBlock)
{
    const TBytes Input = Sample(50000, 5);
    const TBytes Coded = Compress(Input).Output;
    TThreadedJob T(true, Coded, std::int32_t(Input.size()));
    T.Worker->SetPaused(true);
    T.Worker->Start(nullptr);
    while (T.Job.Progress.load() < 5)
        std::this_thread::yield();
    T.Worker->Terminate();
    T.Worker->Wait();
    EXPECT_EQ(T.Job.Outcome, TJobOutcome::Cancelled);
    EXPECT_EQ(T.Job.ResultCrc, 0xDEADBEEFu);
    EXPECT_TRUE(T.Out.Take().empty());
}

TEST(Process, TerminatedBeforeStartRunsNothing)
{
    TThreadedJob T(false, {1, 2, 3}, 3);
    T.Worker->Terminate();
    T.Worker->Start(nullptr);
    T.Worker->Wait();
    EXPECT_EQ(T.Job.Outcome, TJobOutcome::Cancelled);
    EXPECT_TRUE(T.Out.Take().empty());
}

TEST(Process, PauseAndResumeLeaveTheResultUnchanged)
{
    const TBytes Input = Sample(400000, 6);
    const TResult Straight = Compress(Input);
    TThreadedJob T(false, Input, std::int32_t(Input.size()));
    T.Worker->SetPaused(true); // so the first hold is certain: at the first token boundary
    std::atomic<bool> Ended{false};
    T.Worker->Start([&] { Ended = true; });
    int Holds = 0;
    // A loaded machine may let the worker run to the end before a later pause: that mark is skipped.
    for (std::int64_t Mark : {5, 100000, 250000}) {
        while (T.Job.Progress.load() < Mark && !Ended)
            std::this_thread::yield();
        T.Worker->SetPaused(true);
        while (!T.Worker->IsHeld() && !Ended)
            std::this_thread::yield();
        if (Ended)
            break;
        // Held: nothing moves however long the pause lasts, until the worker is resumed.
        ++Holds;
        const std::int64_t Frozen = T.Job.Progress.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(T.Job.Progress.load(), Frozen);
        EXPECT_TRUE(T.Worker->IsHeld());
        T.Worker->SetPaused(false);
    }
    EXPECT_GE(Holds, 1);
    T.Worker->Wait();
    EXPECT_EQ(T.Job.Outcome, TJobOutcome::Done);
    EXPECT_EQ(T.Job.ResultCrc, Straight.Crc);
    EXPECT_TRUE(T.Out.Take() == Straight.Output);
}

TJobOutcome RunWithStreams(bool IsArchive, TByteSource& In, TByteSink& Out, std::int32_t Size)
{
    TJobRecord Job;
    Job.IsArchive = IsArchive;
    Job.OriginalSize = Size;
    Job.In = &In;
    Job.Out = &Out;
    auto Worker = std::make_unique<TProcess>(Job);
    Worker->Execute();
    return Job.Outcome;
}

TEST(Process, FailuresAreOutcomesNotSuccess)
{
    const TBytes Input = Sample(200000, 7);
    const TBytes Coded = Compress(Input).Output;
#ifndef _WIN32 // /dev/full and streams of fopencookie are Linux's
    {
        SCOPED_TRACE("disk full while compressing");
        TMemReader In(Input);
        std::FILE* Full = std::fopen("/dev/full", "wb");
        ASSERT_NE(Full, nullptr);
        TStdioSink Sink(Full);
        EXPECT_EQ(RunWithStreams(false, In.Source(), Sink, std::int32_t(Input.size())), TJobOutcome::WriteError);
        std::fclose(Full);
    }
    {
        SCOPED_TRACE("disk full while decompressing");
        TMemReader In(Coded);
        std::FILE* Full = std::fopen("/dev/full", "wb");
        ASSERT_NE(Full, nullptr);
        TStdioSink Sink(Full);
        EXPECT_EQ(RunWithStreams(true, In.Source(), Sink, std::int32_t(Input.size())), TJobOutcome::WriteError);
        std::fclose(Full);
    }
    {
        SCOPED_TRACE("output fails after 1000 bytes");
        TMemReader In(Input);
        TFailStream Out("wb", 1000);
        EXPECT_EQ(RunWithStreams(false, In.Source(), Out.Sink(), std::int32_t(Input.size())), TJobOutcome::WriteError);
    }
    {
        SCOPED_TRACE("input fails after 5000 bytes");
        TFailStream In("rb", 5000, Input);
        TMemWriter Out;
        EXPECT_EQ(RunWithStreams(false, In.Source(), Out.Sink(), std::int32_t(Input.size())), TJobOutcome::ReadError);
    }
    {
        SCOPED_TRACE("coded stream fails after 100 bytes");
        TFailStream In("rb", 100, Coded);
        TMemWriter Out;
        EXPECT_EQ(RunWithStreams(true, In.Source(), Out.Sink(), std::int32_t(Input.size())), TJobOutcome::ReadError);
    }
#else
    (void)Coded;
#endif
    for (std::int32_t Expected : {std::int32_t(Input.size()) - 1, std::int32_t(Input.size()) + 1}) {
        SCOPED_TRACE(::testing::Message() << "input changed size, expected " << Expected);
        TMemReader In(Input);
        TMemWriter Out;
        EXPECT_EQ(RunWithStreams(false, In.Source(), Out.Sink(), Expected), TJobOutcome::InputChanged);
    }
}

// Both need a limit on the address space (RLIMIT_AS), which is Linux's.
#ifndef _WIN32
TEST(ProcessDeathTest, TableThatCannotBeAllocatedFailsTheJob)
{
#ifdef VORKAL_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than RLIMIT_AS would leave";
#endif
    auto Job = [] {
        // The worker's 24 MiB fit, the 512 MiB table of the largest setting does not.
        const rlimit Limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &Limit);
        TMemReader In(TBytes{1, 2, 3});
        TMemWriter Out;
        TJobRecord Record;
        Record.SettingsByte = 0xB6;
        Record.OriginalSize = 3;
        Record.In = &In.Source();
        Record.Out = &Out.Sink();
        auto Worker = std::make_unique<TProcess>(Record);
        Worker->Execute();
        std::_Exit(Record.Outcome == TJobOutcome::OutOfMemory ? 3 : 0);
    };
    EXPECT_EXIT(Job(), ::testing::ExitedWithCode(3), "");
}

// A front end runs as many jobs at once as their MostMemory fits in: a job must never need
// more. Each case runs a job in a child whose address space leaves it just that much, on the
// paths that map the most: a wide table with a small job's largest map (a few thousand bytes
// at the highest order), a wide table used whole, and a narrow one.
TEST(ProcessDeathTest, AJobFitsInTheMemoryItsSettingsBudget)
{
#ifdef VORKAL_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than RLIMIT_AS would leave";
#endif
    const struct {
        std::int32_t SettingsByte;
        std::size_t Size;
    } Cases[] = {{0xBF, 9000}, {0xBF, 3}, {0xB6, 200000}, {0x7F, 9000}, {DefaultSettingsByte, 200000}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::Message() << "settings " << C.SettingsByte << ", " << C.Size << " bytes");
        auto Job = [&C] {
            const TBytes Input = Sample(C.Size, 9);
            TMemReader In(Input);
            TMemWriter Out;
            TJobRecord Record;
            Record.SettingsByte = C.SettingsByte;
            Record.OriginalSize = std::int32_t(Input.size());
            Record.In = &In.Source();
            Record.Out = &Out.Sink();
            Record.Memory = &SystemTableMemory(); // what the programs' jobs take, and the budget counts
            // 1 MiB for the test's own streams, which grow as the job writes.
            if (!LimitAddressSpaceToNowAnd(rlim_t(TProcess::MostMemory(C.SettingsByte)) + (rlim_t(1) << 20)))
                std::_Exit(2);
            auto Worker = std::make_unique<TProcess>(Record);
            Worker->Execute();
            std::_Exit(Record.Outcome == TJobOutcome::Done ? 0 : 3);
        };
        EXPECT_EXIT(Job(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

TEST(Process, DamagedStreamDecodesToAWrongCrcNotACrash)
{
    const TBytes Input = Sample(100000, 8);
    const TBytes Coded = Compress(Input).Output;
    {
        // Damage in the middle derails the decoder, which then runs out of coded bytes long
        // before the promised size and stops without writing.
        SCOPED_TRACE("bit flipped in the middle");
        TBytes Damaged = Coded;
        Damaged[Damaged.size() / 2] ^= 0x40;
        const TResult Restored = Decompress(Damaged, std::int32_t(Input.size()));
        EXPECT_EQ(Restored.Outcome, TJobOutcome::Corrupt);
        EXPECT_TRUE(Restored.Output.empty());
    }
}

// A restore is Done only with exactly the promised bytes, from a stream that ends exactly
// where the encoder ended it: its final byte, the top byte of the interval's low end, and
// nothing behind it. Otherwise it is Corrupt and writes nothing of its last block.
TEST(Process, RestoreHoldsTheStreamAndTheSizeToWhatTheEncoderWrote)
{
    const TBytes Input = Sample(100000, 8);
    const TBytes Coded = Compress(Input).Output;
    TBytes Random(5000);
    std::mt19937 Rng(81);
    for (std::uint8_t& b : Random)
        b = std::uint8_t(Rng());
    const TBytes Stored = Compress(Random, 0x74, TTransform::None, 255).Output; // literals only
    const auto Plus = [](TBytes Bytes, std::uint8_t Extra) {
        Bytes.push_back(Extra);
        return Bytes;
    };
    TBytes LastFlipped = Coded;
    LastFlipped.back() ^= 0x80;
    const struct {
        const char* Name;
        TBytes Stream;
        std::int32_t OriginalSize;
        TJobOutcome Outcome;
    } Cases[] = {
        {"as written", Coded, std::int32_t(Input.size()), TJobOutcome::Done},
        {"a zero byte behind it", Plus(Coded, 0x00), std::int32_t(Input.size()), TJobOutcome::Corrupt},
        {"a 255 behind it", Plus(Coded, 0xFF), std::int32_t(Input.size()), TJobOutcome::Corrupt},
        {"its final byte changed", LastFlipped, std::int32_t(Input.size()), TJobOutcome::Corrupt},
        {"its final byte missing", TBytes(Coded.begin(), Coded.end() - 1), std::int32_t(Input.size()),
         TJobOutcome::Corrupt},
        // Literals alone: a smaller size stops at a token boundary with the stream unfinished.
        {"literals, as written", Stored, std::int32_t(Random.size()), TJobOutcome::Done},
        {"literals, a size one byte smaller", Stored, std::int32_t(Random.size()) - 1, TJobOutcome::Corrupt},
        // An empty file's stream is the final byte of a coder that coded nothing: 0.
        {"empty, as written", {0x00}, 0, TJobOutcome::Done},
        {"empty, another final byte", {0x05}, 0, TJobOutcome::Corrupt},
        {"empty, a byte behind it", {0x00, 0x00}, 0, TJobOutcome::Corrupt},
        {"empty size in front of a whole stream", Coded, 0, TJobOutcome::Corrupt},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TResult Restored = Decompress(C.Stream, C.OriginalSize);
        EXPECT_EQ(Restored.Outcome, C.Outcome);
        if (C.Outcome == TJobOutcome::Done) {
            EXPECT_EQ(Restored.Output.size(), std::size_t(C.OriginalSize));
        } else {
            EXPECT_TRUE(Restored.Output.empty()) << Restored.Output.size() << " bytes written";
            EXPECT_EQ(Restored.Crc, 0xDEADBEEFu);
        }
    }
}

// Bytes added behind a whole stream read in place of the 255s the decoder's last reads find,
// which may change the last bits decoded: such a restore fails. When its source can be read
// again, the stream cut where the encoder ended it must restore to the stored CRC: then it
// is TrailingData, and anything else stays Corrupt.
TEST(Process, BytesBehindAWholeStreamAreToldFromDamage)
{
    VORKAL_SKIP_UNDER_THREAD_SANITIZER();
    const TBytes Input = Sample(12000, 12);
    const auto Plus = [](TBytes Bytes, const TBytes& Extra) {
        Bytes.insert(Bytes.end(), Extra.begin(), Extra.end());
        return Bytes;
    };
    struct TCase {
        const char* Name;
        TBytes Stream;
        std::uint32_t StoredCrc;
        TJobOutcome Outcome; // Corrupt: refused, also as Done with a CRC other than the stored one
    };
    const auto Run = [&](const TPreset& Preset, const TCase& C) {
        SCOPED_TRACE(testing::Message() << Preset.Name << ", " << C.Name);
        TMemorySource Source(C.Stream.data(), C.Stream.size());
        TMemWriter Out;
        TJobRecord Job;
        Job.IsArchive = true;
        Job.SettingsByte = Preset.SettingsByte;
        Job.OriginalSize = std::int32_t(Input.size());
        Job.In = &Source;
        Job.Out = &Out.Sink();
        Job.StoredCrc = C.StoredCrc;
        Job.RewindIn = [&] {
            Source = TMemorySource(C.Stream.data(), C.Stream.size());
            return true;
        };
        std::make_unique<TProcess>(Job)->Execute();
        if (C.Outcome == TJobOutcome::Corrupt)
            EXPECT_TRUE(Job.Outcome == TJobOutcome::Corrupt ||
                        (Job.Outcome == TJobOutcome::Done && Job.ResultCrc != C.StoredCrc))
                << int(Job.Outcome);
        else
            EXPECT_EQ(Job.Outcome, C.Outcome);
    };
    // Bytes of every kind behind the stream of every preset.
    for (const TPreset& Preset : Presets) {
        const TBytes Coded = Compress(Input, Preset.SettingsByte).Output;
        for (const TCase& C : {
                 TCase{"as written", Coded, CrcOf(Input), TJobOutcome::Done},
                 TCase{"a zero byte behind", Plus(Coded, {0}), CrcOf(Input), TJobOutcome::TrailingData},
                 TCase{"a 255 behind", Plus(Coded, {0xFF}), CrcOf(Input), TJobOutcome::TrailingData},
                 TCase{"a line feed behind", Plus(Coded, {'\n'}), CrcOf(Input), TJobOutcome::TrailingData},
                 TCase{"three letters behind", Plus(Coded, {'a', 'b', 'c'}), CrcOf(Input), TJobOutcome::TrailingData},
                 TCase{"the stream again behind", Plus(Coded, Coded), CrcOf(Input), TJobOutcome::TrailingData},
                 TCase{"text behind", Plus(Coded, Sample(5000, 3)), CrcOf(Input), TJobOutcome::TrailingData},
             })
            Run(Preset, C);
    }
    // Damage near the end is decoded again several times before it is refused: one preset.
    const TPreset& Normal = Presets[1];
    const TBytes Coded = Compress(Input, Normal.SettingsByte).Output;
    TBytes LastFlipped = Coded;
    LastFlipped.back() ^= 0x80;
    for (const TCase& C : {
             TCase{"a byte behind, another CRC", Plus(Coded, {0}), CrcOf(Input) ^ 1, TJobOutcome::Corrupt},
             TCase{"its final byte changed", LastFlipped, CrcOf(Input), TJobOutcome::Corrupt},
             TCase{"its final byte changed, a byte behind", Plus(LastFlipped, {0}), CrcOf(Input), TJobOutcome::Corrupt},
             TCase{"its final byte missing", TBytes(Coded.begin(), Coded.end() - 1), CrcOf(Input),
                   TJobOutcome::Corrupt},
         })
        Run(Normal, C);
}

TEST(Process, CodedStreamThatRunsOutIsCorruptBeforeAnythingIsWritten)
{
    const TBytes Input = Sample(100000, 9);
    const TBytes Coded = Compress(Input).Output;
    const auto Size = std::int32_t(Input.size());
    const struct {
        const char* Name;
        TBytes Stream;
        std::int32_t OriginalSize;
        TJobOutcome Outcome;
    } Cases[] = {
        // A valid stream is read exactly three bytes past its end.
        {"whole stream", Coded, Size, TJobOutcome::Done},
        {"first half of the stream", TBytes(Coded.begin(), Coded.begin() + long(Coded.size() / 2)), Size,
         TJobOutcome::Corrupt},
        {"a size one block larger than coded", Coded, Size + BlockSize, TJobOutcome::Corrupt},
        {"ten bytes that claim 2,000,000,000", TBytes(Coded.begin(), Coded.begin() + 10), 2000000000,
         TJobOutcome::Corrupt},
        // Even an empty file's stream holds the coder's final byte.
        {"no stream at all", {}, 0, TJobOutcome::Corrupt},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TResult Restored = Decompress(C.Stream, C.OriginalSize);
        EXPECT_EQ(Restored.Outcome, C.Outcome);
        if (C.Outcome == TJobOutcome::Done) {
            EXPECT_TRUE(Restored.Output == Input);
            EXPECT_EQ(Restored.Crc, CrcOf(Input));
        } else {
            EXPECT_TRUE(Restored.Output.empty()) << Restored.Output.size() << " bytes written";
            EXPECT_EQ(Restored.Crc, 0xDEADBEEFu);
            // Stopped within the first block, at most one token after the stream ran out.
            EXPECT_LE(Restored.Progress, std::int64_t(BlockSize) + 255 * 1000);
        }
    }
}

} // namespace

namespace {

// Decode bombs: a body that no encoder wrote, claiming the largest size. Once the model has
// learnt the garbage it decodes, thousands of bytes came out per body byte (a 4 KiB body of
// 255s wrote 8 MiB and decoded on for seconds). The tokens break the encoder's rules within
// the first block, long before the body runs out.
TEST(Process, DecodeBombsFailEarlyInTheirFirstBlock)
{
    std::mt19937 Rng(82);
    TBytes Random(4096);
    for (std::uint8_t& b : Random)
        b = std::uint8_t(Rng());
    const struct {
        const char* Name;
        TBytes Body;
        int SettingsByte;
    } Cases[] = {
        {"4 KiB of 255", TBytes(4096, 0xFF), 0x74}, {"16 KiB of 255, order 15", TBytes(16384, 0xFF), 0x4F},
        {"4 KiB of 0", TBytes(4096, 0x00), 0x74},   {"4 KiB of 181", TBytes(4096, 0xB5), 0x62},
        {"4 KiB of random bytes", Random, 0x74},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TResult Restored = Decompress(C.Body, INT32_MAX, C.SettingsByte);
        EXPECT_EQ(Restored.Outcome, TJobOutcome::Corrupt);
        EXPECT_TRUE(Restored.Output.empty());
        EXPECT_LT(Restored.Progress, std::int64_t(C.Body.size()) * 16) << Restored.Progress << " bytes decoded";
    }
}

} // namespace
