/*
 * Checks the container header byte for byte, how a container is told from other files, and how the
 * transform for a new input is chosen. Headers are written to temporary files, where WriteHeader
 * returns the position that PatchCrc later fills, and are read back through ReadHeader.
 * Recognition comes before reading: IsContainer sets the old-format flag that ReadHeader is given.
 * Most tests run a table of cases, with a trace naming the failing row, and also check where each
 * call leaves the stream.
 */
#include "job/Container.h"
#include "tests/support/MemStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#include <vector>

using namespace vorkal;

namespace {

using namespace std::string_literals;
using TBytes = std::vector<std::uint8_t>;

struct TFileCloser {
    void operator()(std::FILE* F) const { std::fclose(F); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// std::tmpfile opens for update, so one handle serves to write a header and read it back. The file
// disappears when TFile closes it.
TFile TempFile()
{
    TFile F(std::tmpfile());
    if (!F)
        throw std::runtime_error("tmpfile failed");
    return F;
}

// Flushes first so that buffered writes are on file before reading, and leaves the stream at its
// end. Callers that go on using the stream depend on the next function to seek for itself.
TBytes Contents(std::FILE* F)
{
    std::fflush(F);
    std::rewind(F);
    TBytes Result;
    // c has to be an int: as a char, a 0xFF byte in the data could be taken for EOF and end the
    // loop early.
    for (int c; (c = std::getc(F)) != EOF;)
        Result.push_back(static_cast<std::uint8_t>(c));
    return Result;
}

// The length comes from the string object, so zero bytes survive only if the literal has the s
// suffix. "MZ\x90\0\x03"s gives five bytes; without the suffix it would stop after three.
TBytes Str(const std::string& s) { return TBytes(s.begin(), s.end()); }

TBytes Cat(TBytes a, const TBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The container of "hello" stored as a.txt with settings 0x74, then two coded bytes.
const TBytes HelloContainer = {0x01, 0x56, 0x4B, 0x4C, 0x74, 0x00, 0x05, 0x61, 0x2E, 0x74, 0x78,
                               0x74, 0x05, 0x00, 0x00, 0x00, 0x86, 0xA6, 0x10, 0x36, 0xC3, 0x5A};

// Lowest byte first, and bits above Size bytes are dropped: 44100 is 0xAC44, so with Size 2 it
// becomes 44 AC.
void PutLe(TBytes& b, std::uint32_t v, int Size)
{
    for (int i = 0; i < Size; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A canonical 44-byte wave header; only the tag, channels and bits vary.
TBytes WaveFile(unsigned Tag, unsigned Channels, unsigned Bits)
{
    // The fields land at fixed offsets: the format tag at 20, channels at 22, bits at 34. The size
    // 36 is the 44 bytes less the first eight, and the data chunk is empty.
    TBytes b = Str("RIFF");
    PutLe(b, 36, 4);
    b = Cat(b, Str("WAVEfmt "));
    PutLe(b, 16, 4);
    PutLe(b, Tag, 2);
    PutLe(b, Channels, 2);
    PutLe(b, 44100, 4);
    PutLe(b, 44100 * Channels * Bits / 8, 4);
    PutLe(b, Channels * Bits / 8, 2);
    PutLe(b, Bits, 2);
    b = Cat(b, Str("data"));
    PutLe(b, 0, 4);
    return b;
}

// Takes its bytes by value, so shared inputs such as HelloContainer stay whole. Size must not
// exceed the length, or resize would pad with zeros instead of cutting.
TBytes Cut(TBytes b, std::size_t Size)
{
    b.resize(Size);
    return b;
}

} // namespace

TEST(ContainerHeader, WritesTheHelloExampleAndPatchesItsCrc)
{
    TFile Out = TempFile();
    const std::int32_t CrcPos = WriteHeader(Out.get(), 0x74, TTransform::None, "/some/dir/a.txt", 5);
    // Four bytes of magic, one each for settings, transform and name length, five of name and four
    // of size put the CRC at 16. Its own four bytes end at 20.
    EXPECT_EQ(CrcPos, 16);
    EXPECT_EQ(std::ftell(Out.get()), 20); // where the coded stream begins
    std::fputc(0xC3, Out.get());
    std::fputc(0x5A, Out.get());

    TBytes WhileRunning = HelloContainer;
    // Until the job is done the CRC field holds zeros, since the checksum is known only after the
    // data has been processed.
    std::fill(WhileRunning.begin() + 16, WhileRunning.begin() + 20, 0);
    EXPECT_EQ(Contents(Out.get()), WhileRunning);

    // The patch starts from the end of the file, so only CrcPos can lead it to the field. The two
    // coded bytes behind the field must come through unchanged.
    std::fseek(Out.get(), 0, SEEK_END);
    EXPECT_TRUE(PatchCrc(Out.get(), CrcPos, 0x3610A686u));
    EXPECT_EQ(Contents(Out.get()), HelloContainer);
}

TEST(ContainerHeader, ReadsTheHelloExample)
{
    TMemReader In(HelloContainer);
    // Starting in the middle shows that ReadHeader goes back to the start of the stream by itself.
    std::fseek(In.Handle(), 9, SEEK_SET);
    THeader H;
    ASSERT_EQ(ReadHeader(In.Handle(), false, H), THeaderResult::Ok);
    EXPECT_EQ(H.SettingsByte, 0x74);
    EXPECT_EQ(H.TransformType, TTransform::None);
    EXPECT_EQ(H.Name, "a.txt");
    EXPECT_EQ(H.OriginalSize, 5);
    EXPECT_EQ(H.StoredCrc, 0x3610A686u);
    // PackedSize counts the whole container, 20 bytes of header and 2 coded, not just the stream
    // behind the header.
    EXPECT_EQ(H.PackedSize, 22);
    EXPECT_EQ(std::ftell(In.Handle()), 20);
}

TEST(ContainerHeader, StoresTheFileNamePartCutTo255BytesAndReadsEveryFieldBack)
{
    // 255 is the longest name its single length byte can describe. Uncut, the 259 characters of
    // Long + "TAIL" would wrap to a length of 3 and shift every field behind the name.
    const std::string Long(255, 'n');
    struct TCase {
        std::string InputPath, Stored;
    } Cases[] = {
        {"a.txt", "a.txt"},
#ifdef _WIN32
        // Names are UTF-8 in the program, the ANSI code page's (1252 here) in the container.
        {"C:\\Users\\u\\r\xC3\xA9sum\xC3\xA9 v2.tar.gz", "r\xE9sum\xE9 v2.tar.gz"},
        {"C:name.txt", "name.txt"},
        {"dir\\", ""},
#else
        {"/home/u/r\xE9sum\xE9 v2.tar.gz", "r\xE9sum\xE9 v2.tar.gz"},
#endif
        {"dir/", ""},
        {"/x/" + Long, Long},
        {"/x/" + Long + "TAIL", Long},
        {"/x/" + Long + Long, Long},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Stored.size());
        TFile F = TempFile();
        // INT32_MAX here and 0xFFFFFFFE below set bits in every byte of both fields, so a lost
        // byte or a sign extended by mistake would show.
        const std::int32_t CrcPos = WriteHeader(F.get(), 0xBF, TTransform::DeltaFourLanes, C.InputPath, INT32_MAX);
        // 11 is the seven bytes in front of the name plus the four of the size behind it.
        EXPECT_EQ(CrcPos, 11 + static_cast<std::int32_t>(C.Stored.size()));
        // Three bytes stand in for the coded stream. They make PackedSize differ from the header's
        // length, 15 plus the name.
        std::fputs("xyz", F.get());
        ASSERT_TRUE(PatchCrc(F.get(), CrcPos, 0xFFFFFFFEu));

        const TBytes Bytes = Contents(F.get());
        ASSERT_GE(Bytes.size(), 7u);
        EXPECT_EQ(Bytes[6], C.Stored.size());
        THeader H;
        ASSERT_EQ(ReadHeader(F.get(), false, H), THeaderResult::Ok);
        EXPECT_EQ(H.SettingsByte, 0xBF);
        EXPECT_EQ(H.TransformType, TTransform::DeltaFourLanes);
        EXPECT_EQ(H.Name, C.Stored);
        EXPECT_EQ(H.OriginalSize, INT32_MAX);
        EXPECT_EQ(H.StoredCrc, 0xFFFFFFFEu);
        EXPECT_EQ(H.PackedSize, static_cast<std::int64_t>(15 + C.Stored.size() + 3));
        EXPECT_EQ(std::ftell(F.get()), static_cast<long>(15 + C.Stored.size()));
    }
}

TEST(ContainerHeader, ChecksTheSettingsAndTransformBytes)
{
    // A range test on the whole settings byte would not do: 0x70 lies between the accepted 0x42
    // and 0xBF and is still refused. For the transform byte 5 is the last value accepted and 6 the
    // first refused.
    struct TCase {
        std::size_t Offset;
        std::uint8_t Value;
        THeaderResult Expected;
    } Cases[] = {
        {4, 0x42, THeaderResult::Ok},
        {4, 0xBF, THeaderResult::Ok},
        {4, 0x41, THeaderResult::BadSettings},
        {4, 0x3F, THeaderResult::BadSettings},
        {4, 0xC2, THeaderResult::BadSettings},
        {4, 0x70, THeaderResult::BadSettings},
        {4, 0x00, THeaderResult::BadSettings},
        {4, 0xFF, THeaderResult::BadSettings},
        {5, 2, THeaderResult::Ok},
        {5, 5, THeaderResult::Ok},
        {5, 6, THeaderResult::BadTransform},
        {5, 0xFF, THeaderResult::BadTransform},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "byte " << C.Offset << " = " << int(C.Value));
        // Each case changes one byte of a valid container, so a refusal can only come from that
        // byte.
        TBytes Bytes = HelloContainer;
        Bytes[C.Offset] = C.Value;
        TMemReader In(Bytes);
        THeader H;
        EXPECT_EQ(ReadHeader(In.Handle(), false, H), C.Expected);
        if (C.Expected == THeaderResult::Ok) {
            EXPECT_EQ(C.Offset == 4 ? H.SettingsByte : static_cast<int>(H.TransformType), C.Value);
        }
    }
}

TEST(ContainerHeader, RefusesAHeaderCutShortWithoutKeepingEarlierValues)
{
    struct TCase {
        TBytes Bytes;
        THeaderResult Expected;
    };
    std::vector<TCase> Cases;
    // With no settings byte at all the answer is BadSettings, not Truncated. From five bytes on,
    // the settings are valid and the missing remainder is what gets reported.
    Cases.push_back({Cut(HelloContainer, 4), THeaderResult::BadSettings}); // the magic alone
    for (std::size_t Size = 5; Size < 20; ++Size)
        Cases.push_back({Cut(HelloContainer, Size), THeaderResult::Truncated});
    // The transform is checked before anything behind it is missed.
    Cases.push_back({{0x01, 'V', 'K', 'L', 0x74, 6}, THeaderResult::BadTransform});

    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Bytes.size());
        // H is filled by a successful read first, so a failed read that leaves fields alone would
        // show the hello values. Even the settings byte, valid in most of these cases, has to be
        // back at 0.
        THeader H;
        {
            TMemReader Earlier(HelloContainer);
            ASSERT_EQ(ReadHeader(Earlier.Handle(), false, H), THeaderResult::Ok);
        }
        TMemReader In(C.Bytes);
        EXPECT_EQ(ReadHeader(In.Handle(), false, H), C.Expected);
        EXPECT_EQ(H.SettingsByte, 0);
        EXPECT_EQ(H.TransformType, TTransform::None);
        EXPECT_EQ(H.OriginalSize, 0);
        EXPECT_EQ(H.StoredCrc, 0u);
        EXPECT_EQ(H.Name, "");
        EXPECT_EQ(H.PackedSize, 0);
    }

    // A container whose coded stream is empty is still whole.
    TMemReader In(Cut(HelloContainer, 20));
    THeader H;
    EXPECT_EQ(ReadHeader(In.Handle(), false, H), THeaderResult::Ok);
    EXPECT_EQ(H.PackedSize, 20);
}

TEST(ContainerHeader, OldFormatIsRefusedBeforeAnythingIsRead)
{
    TMemReader In(HelloContainer);
    THeader H;
    EXPECT_EQ(ReadHeader(In.Handle(), true, H), THeaderResult::OldFormat);
    // The old-format flag decides the result alone: the bytes are a valid new container, yet the
    // stream has not moved and H stays empty.
    EXPECT_EQ(std::ftell(In.Handle()), 0);
    EXPECT_EQ(H.Name, "");
}

TEST(ContainerHeader, PatchCrcReportsAFailedSeekOrWrite)
{
    TMemReader ReadOnly(HelloContainer);
#ifndef _WIN32 // a device that is always full is Linux's
    // Writes to /dev/full are accepted into stdio's buffer and fail only when it is flushed, so
    // PatchCrc has to notice a failed flush as well as a failed write.
    TFile Full(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(Full);
#endif
    // This stream can be written, so the -1 position is all that can make its case fail.
    TFile Good = TempFile();
    WriteHeader(Good.get(), 0x74, TTransform::None, "a.txt", 5);
    struct TCase {
        const char* Name;
        std::FILE* Out;
        std::int32_t CrcPos;
    } Cases[] = {
        {"read-only stream", ReadOnly.Handle(), 16},
#ifndef _WIN32
        {"disk full", Full.get(), 16},
#endif
        {"no position", Good.get(), -1},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_FALSE(PatchCrc(C.Out, C.CrcPos, 0x3610A686u));
    }
}

TEST(Container, IsRecognisedByItsMagicOrByTheOldExtension)
{
    const TBytes Magic = {0x01, 'V', 'K', 'L'};
    // The magic wins over the name: a file with it is a current container even as DATA.VKL.
    // Without it the path must end in .vkl, in upper or lower case; a folder called box.vkl or a
    // bare "vkl" does not count.
    struct TCase {
        TBytes Bytes;
        std::string Path;
        bool Expected, ExpectedOld;
    } Cases[] = {
        {Cat(Magic, Str("t")), "notes.txt", true, false},
        {Magic, "/data/DATA.VKL", true, false},
        {Str("hello"), "/data/DATA.VKL", true, true},
        {Str("hello"), "Pack.vKl", true, true},
        {{}, "empty.vkl", true, false}, // too short for any magic: a container cut short
        {Str("hello"), "a.vkl.txt", false, false},
        {Str("hello"), "a.vklx", false, false},
        {Str("hello"), "/home/box.vkl/data", false, false},
        {Str("hello"), "vkl", false, false},
        {{0x01, 'V', 'K'}, "short", false, false},
        {{0x01, 'V', 'K', 'M', 0x74}, "x.bin", false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Path);
        TMemReader In(C.Bytes);
        // Preset to the opposite of the expected value, so an IsContainer that never sets the flag
        // fails. For files that are no container the flag is not checked.
        bool OldFormat = !C.ExpectedOld;
        EXPECT_EQ(IsContainer(In.Handle(), C.Path, OldFormat), C.Expected);
        if (C.Expected) {
            EXPECT_EQ(OldFormat, C.ExpectedOld);
        }
        EXPECT_EQ(std::ftell(In.Handle()), 0);
    }
}

TEST(Classify, ChoosesTheTransformFromTheFirstBytes)
{
    // A well-formed wave file with a LIST chunk in front of fmt. The size 48 is WAVE (4), the LIST
    // chunk (12) and the 32 bytes taken over from the plain wave file.
    TBytes ListFirst = Str("RIFF");
    PutLe(ListFirst, 48, 4);
    ListFirst = Cat(ListFirst, Str("WAVELIST"));
    PutLe(ListFirst, 4, 4);
    ListFirst = Cat(ListFirst, Str("INFO"));
    const TBytes Wave16Stereo = WaveFile(1, 2, 16);
    // Skips the first 12 bytes, RIFF, size and WAVE, which ListFirst already has.
    ListFirst.insert(ListFirst.end(), Wave16Stereo.begin() + 12, Wave16Stereo.end());

    const TBytes Avi = Cat(Str("RIFF"), Cat(TBytes{0x24, 0, 0, 0}, Str("AVI LIST\x04\0\0\0hdrl"s)));
    using R = TClassifyResult;
    struct TCase {
        const char* Name;
        TBytes Bytes;
        // For supported waves the type follows the bytes per frame: 1 gives 3, 2 gives 4 (8 bit
        // stereo or 16 bit mono), and 4 gives 5.
        std::int32_t Type;
        // UnknownWave means that "fmt " does not stand at offset 12, which takes 16 bytes to see;
        // past that, a short or unsuitable format is UnsupportedWave. The "high byte" cases have a
        // valid low byte, such as 0x0101 for tag 1, so reading only one byte of a field would
        // accept them.
        R Expected;
    } Cases[] = {
        {"pcm 8 bit mono", WaveFile(1, 1, 8), 3, R::Ok},
        {"pcm 8 bit stereo", WaveFile(1, 2, 8), 4, R::Ok},
        {"pcm 16 bit mono", WaveFile(1, 1, 16), 4, R::Ok},
        {"pcm 16 bit stereo", Wave16Stereo, 5, R::Ok},
        {"pcm 24 bit", WaveFile(1, 2, 24), 0, R::UnsupportedWave},
        {"float", WaveFile(3, 2, 32), 0, R::UnsupportedWave},
        {"extensible", WaveFile(0xFFFE, 2, 16), 0, R::UnsupportedWave},
        {"pcm 6 channels", WaveFile(1, 6, 16), 0, R::UnsupportedWave},
        {"tag with high byte", WaveFile(0x0101, 2, 16), 0, R::UnsupportedWave},
        {"bits with high byte", WaveFile(1, 2, 0x0110), 0, R::UnsupportedWave},
        {"channels with high byte", WaveFile(1, 0x0102, 16), 0, R::UnsupportedWave},
        {"wave ending at 38", Cut(Wave16Stereo, 38), 5, R::Ok},
        {"wave ending at 37", Cut(Wave16Stereo, 37), 0, R::UnsupportedWave},
        {"wave ending at 16", Cut(Wave16Stereo, 16), 0, R::UnsupportedWave},
        {"riff ending at 15", Cut(Wave16Stereo, 15), 0, R::UnknownWave},
        {"riff ending at 12", Cut(Wave16Stereo, 12), 0, R::UnknownWave},
        {"riff alone", Str("RIFF"), 0, R::UnknownWave},
        {"list chunk before fmt", ListFirst, 0, R::UnknownWave},
        {"riff video", Avi, 0, R::UnknownWave},
        {"MZ alone", Str("MZ"), 1, R::Ok},
        {"MZ and more", Str("MZ\x90\0\x03"s), 1, R::Ok},
        {"ZM", Str("ZM\x90"), 0, R::Ok},
        {"M alone", Str("M"), 0, R::Ok},
        {"MA", Str("MA"), 0, R::Ok},
        {"text", Str("hello"), 0, R::Ok},
        {"empty", {}, 0, R::Ok},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TMemReader In(C.Bytes);
        std::fseek(In.Handle(), 1, SEEK_SET); // classification looks at the start, wherever the stream stands
        // An impossible size, so that the empty file's 0 has to come from the call.
        std::int32_t Size = -1;
        TTransform Type = TTransform::LaneMerge; // never chosen
        EXPECT_EQ(ClassifyInput(In.Handle(), Size, Type), C.Expected);
        EXPECT_EQ(static_cast<int>(Type), C.Type);
        EXPECT_EQ(Size, static_cast<std::int32_t>(C.Bytes.size()));
        EXPECT_EQ(std::ftell(In.Handle()), 0);
    }
}

TEST(Classify, RefusesFilesOf2GiBAndMore)
{
    // 2147483647 bytes is the largest size that fits the signed 32-bit result; one byte more is
    // refused.
    struct TCase {
        std::int64_t Length;
        TClassifyResult Expected;
        std::int32_t Size;
    } Cases[] = {
        {std::int64_t(INT32_MAX), TClassifyResult::Ok, INT32_MAX},
        {std::int64_t(INT32_MAX) + 1, TClassifyResult::TooLarge, 0},
        {std::int64_t(5) << 32, TClassifyResult::TooLarge, 0}, // its low 32 bits alone would say 0
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(static_cast<long long>(C.Length));
        TFile F = TempFile(); // sparse, and gone when closed
#ifdef _WIN32
        ASSERT_EQ(_chsize_s(_fileno(F.get()), C.Length), 0);
#else
        ASSERT_EQ(ftruncate(fileno(F.get()), C.Length), 0);
#endif
        std::int32_t Size = -1;
        TTransform Type = TTransform::LaneMerge;
        EXPECT_EQ(ClassifyInput(F.get(), Size, Type), C.Expected);
        // A refused file reports size 0, not the -1 set above, and the stream is back at its start
        // even then.
        EXPECT_EQ(Size, C.Size);
        EXPECT_EQ(Type, TTransform::None);
        EXPECT_EQ(std::ftell(F.get()), 0);
    }
}

TEST(Container, MessagesForTheFrontEnds)
{
    EXPECT_STREQ(HeaderMessage(THeaderResult::OldFormat), "To unpack this file you need a VORKAL 1.20 or earlier");
    EXPECT_STREQ(HeaderMessage(THeaderResult::BadSettings), "Unknown settings");
    EXPECT_STREQ(HeaderMessage(THeaderResult::BadTransform), "Unknown transform type");
    // Only checked for being non-empty here; the exact text is compared in the last test.
    EXPECT_STRNE(HeaderMessage(THeaderResult::Truncated), "");
    EXPECT_STREQ(ClassifyMessage(TClassifyResult::TooLarge), "File too large");
    EXPECT_STREQ(ClassifyMessage(TClassifyResult::UnknownWave), "Unknown wave file");
    EXPECT_STREQ(ClassifyMessage(TClassifyResult::UnsupportedWave), "Unsupported wave format");
}

// Only a file that holds four bytes or more can be of the old format; one too short for any
// magic is a container cut short, and says so.
TEST(Container, FileTooShortForAMagicIsIncompleteNotOfTheOldFormat)
{
    // Four bytes is the border: "abc" is an incomplete container, "abcd" one of the old format.
    // The magic alone is long enough to be recognised, so it fails later, at the missing settings
    // byte.
    const struct {
        TBytes Bytes;
        const char* Path;
        THeaderResult Expected;
    } Cases[] = {
        {{}, "empty.vkl", THeaderResult::Truncated},
        {{0x01}, "one.vkl", THeaderResult::Truncated},
        {{0x01, 'V'}, "two.VKL", THeaderResult::Truncated},
        {{0x01, 'V', 'K'}, "three.vkl", THeaderResult::Truncated},
        {Str("abc"), "text.vkl", THeaderResult::Truncated},
        {Str("abcd"), "four.vkl", THeaderResult::OldFormat},
        {{0x01, 'V', 'K', 'M', 0x74, 0}, "flipped-bit.vkl", THeaderResult::OldFormat},
        {{0x01, 'V', 'K', 'L'}, "magic-only.vkl", THeaderResult::BadSettings},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Path);
        TMemReader In(C.Bytes);
        bool OldFormat = false;
        // An ASSERT, because OldFormat means something only once the file counts as a container,
        // and ReadHeader is steered by it.
        ASSERT_TRUE(IsContainer(In.Handle(), C.Path, OldFormat));
        THeader H;
        const THeaderResult Result = ReadHeader(In.Handle(), OldFormat, H);
        EXPECT_EQ(Result, C.Expected);
        if (C.Expected == THeaderResult::Truncated) {
            EXPECT_STREQ(HeaderMessage(Result), "Container header incomplete");
        }
    }
}
