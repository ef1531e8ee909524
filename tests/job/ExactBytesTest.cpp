#include "job/FileJob.h"
#include "settings/Config.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

using namespace vorkal;

// The coded bytes of whole containers, pinned in the tree: any change to the engine, the LZP
// layer, a transform or the header shows here in every clone, not only where the corpus and its
// reference containers are at hand. Each input spans two blocks, so the model, the LZP tables
// and the call filter's base carry over a block boundary.
namespace {

constexpr std::size_t InputSize = std::size_t(BlockSize) + 40000;
constexpr std::size_t SegmentSize = 1 << 18;

// Each input is made of 256 KiB segments in three kinds that recur, drawn from a generator
// reseeded per segment: the model learns from fresh data, the LZP layer gets long repeats
// (which keeps the test fast), and the block boundary falls inside a segment. std::mt19937's
// output is fixed by the language, so the inputs are the same everywhere.
template <class TEmit>
TBytes Segments(std::uint32_t Kind, TEmit Emit)
{
    TBytes Out;
    Out.reserve(InputSize + 64);
    std::mt19937 Rng;
    for (std::size_t Next = 0; Out.size() < InputSize;) {
        if (Out.size() >= Next) {
            Rng.seed(Kind * 16 + std::uint32_t(Next / SegmentSize % 3));
            Next += SegmentSize;
        }
        Emit(Rng, Out);
    }
    Out.resize(InputSize);
    return Out;
}

TBytes Text()
{
    return Segments(1, [](std::mt19937& Rng, TBytes& Out) {
        const char* const Words[] = {"the ",    "model ", "of ", "a ",  "bit ", "context ", "and ",  "order ", "table ",
                                     "stream ", "coder ", "\n",  "is ", "to ",  "match ",   "byte ", ", ",     ". "};
        for (const char* p = Words[Rng() % std::size(Words)]; *p; ++p)
            Out.push_back(std::uint8_t(*p));
    });
}

void PutLe(TBytes& Out, std::size_t At, std::uint32_t Value, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        Out[At + std::size_t(i)] = std::uint8_t(Value >> (8 * i));
}

// A PCM wave file: a slow triangle with a little noise, one sample per channel at a time.
TBytes Wave(int Channels, int Bits)
{
    const int SampleBytes = Bits / 8;
    std::size_t Frame = 0;
    TBytes Out = Segments(2, [&](std::mt19937& Rng, TBytes& Out) {
        const int Phase = int(Frame++ % 512);
        for (int Channel = 0; Channel < Channels; ++Channel) {
            const int Level = (Phase < 256 ? Phase : 511 - Phase) * (Bits == 8 ? 1 : 200) + int(Rng() % 5);
            for (int i = 0; i < SampleBytes; ++i)
                Out.push_back(std::uint8_t(Level >> (8 * i)));
        }
    });
    const char* Tags = "RIFF....WAVEfmt ";
    std::copy(Tags, Tags + 16, Out.begin());
    PutLe(Out, 4, std::uint32_t(InputSize - 8), 4);
    PutLe(Out, 16, 16, 4);
    PutLe(Out, 20, 1, 2);
    PutLe(Out, 22, std::uint32_t(Channels), 2);
    PutLe(Out, 34, std::uint32_t(Bits), 2);
    return Out;
}

// An executable-like file: "MZ", then code bytes with relative calls to a few targets, which
// the call filter turns into equal absolute ones.
TBytes Executable()
{
    TBytes Out = Segments(3, [](std::mt19937& Rng, TBytes& Out) {
        const std::uint32_t Targets[] = {0x1000, 0x2340, 0x8000, 0x12000};
        if (Rng() % 8 == 0) {
            const std::uint32_t Relative = Targets[Rng() % 4] - std::uint32_t(Out.size()) - 5;
            Out.push_back(0xE8);
            for (int i = 0; i < 4; ++i)
                Out.push_back(std::uint8_t(Relative >> (8 * i)));
        } else {
            Out.push_back(std::uint8_t("\x55\x89\xE5\x8B\x45\x08\x5D\xC3\x31\xC0\x0F\x1F"[Rng() % 12]));
        }
    });
    Out[0] = 'M';
    Out[1] = 'Z';
    return Out;
}

std::uint32_t Crc32Of(const TBytes& Bytes)
{
    TCrc32 Crc;
    Crc.Add(Bytes.data(), Bytes.size());
    return Crc.Result();
}

class ExactBytes : public TTempFolderTest {};

TEST_F(ExactBytes, ContainersOfGeneratedInputsKeepTheirSizeAndCrc)
{
    struct TCase {
        const char* Name;
        TBytes (*Make)();
        int Preset;
        TTransform Transform; // what classification must choose
        std::int64_t Size;
        std::uint32_t Crc;
    };
    const TCase Cases[] = {
        {"text.txt", Text, 0, TTransform::None, 230486, 0x4DE458F9},
        {"text.txt", Text, 1, TTransform::None, 233565, 0x9A5AAE31},
        {"text.txt", Text, 2, TTransform::None, 229211, 0xBE5BA00D},
        {"text.txt", Text, 3, TTransform::None, 228939, 0x16A75C52},
        {"text.txt", Text, 4, TTransform::None, 228938, 0x8A8C467E},
        {"tool.exe", Executable, 1, TTransform::CallFilter, 281356, 0x6BEDFF15},
        {"mono8.wav", [] { return Wave(1, 8); }, 1, TTransform::Delta, 277593, 0x768AB646},
        {"mono16.wav", [] { return Wave(1, 16); }, 1, TTransform::DeltaTwoLanes, 136699, 0x32DFD677},
        {"stereo16.wav", [] { return Wave(2, 16); }, 2, TTransform::DeltaFourLanes, 135168, 0xB8FEC9E5},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Name << " at " << Presets[C.Preset].Name);
        const std::string Input = Folder + "/" + C.Name, Output = Folder + "/out.vkl";
        const TBytes Data = C.Make();
        WriteFile(Input, Data);
        TFileJob Job;
        ASSERT_EQ(Job.Open(Input), TFileStatus::Ok);
        ASSERT_EQ(Job.Job.TransformType, C.Transform);
        ASSERT_EQ(Job.Prepare(Output, true, Presets[C.Preset].SettingsByte, Presets[C.Preset].ShortestMatch),
                  TFileStatus::Ok);
        Job.Worker().Execute();
        ASSERT_EQ(Job.Finish(), TFileStatus::Ok);
        const TBytes Container = *ReadFile(Output);
        EXPECT_EQ(std::int64_t(Container.size()), C.Size);
        EXPECT_EQ(Crc32Of(Container), C.Crc);
    }
}

} // namespace
