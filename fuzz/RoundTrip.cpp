// Arbitrary bytes compressed into a container and restored from it must come back byte for
// byte, with the CRC stored in the header. The first three bytes choose the settings (order
// 2..15 with a 4 or 8 MB table, every transform type, shortest match 1..255); the rest is
// the file.
#include "fuzz/FuzzSupport.h"
#include "job/Container.h"
#include "process/Crc32.h"
#include "process/Process.h"

#include <algorithm>

using namespace vorkal;

namespace {

using TBytes = std::vector<std::uint8_t>;

// Type 2 has no forward step: a file coded as it is comes back through the four-lane merge,
// which places the lanes' bytes at offsets 0, 2, 1 and 3 modulo 4, in that order.
TBytes LaneMerged(const TBytes& Input)
{
    TBytes Result(Input.size());
    std::size_t k = 0;
    for (std::size_t Start : {0, 2, 1, 3})
        for (std::size_t i = Start; i < Input.size(); i += 4)
            Result[i] = Input[k++];
    return Result;
}

// Restores the stream on In into Out with the header's settings.
void Restore(TJobRecord& Job, const THeader& Header, std::FILE* In, std::FILE* Out)
{
    Job.IsArchive = true;
    Job.SettingsByte = Header.SettingsByte;
    Job.TransformType = Header.TransformType;
    Job.OriginalSize = Header.OriginalSize;
    TStdioSource Source(In);
    TStdioSink Sink(Out);
    Job.In = &Source;
    Job.Out = &Sink;
    RunJob(Job);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 3)
        return 0;
    // 4 or 8 MB, any order.
    const std::int32_t SettingsByte =
        TSettingsByte::FromMemoryAndOrder(MemoryMbRange.Min << ((Data[0] >> 4) & 1), OrderRange.Min + Data[0] % 14)
            .Byte();
    const TTransform TransformType = static_cast<TTransform>(Data[1] % TransformCount);
    const std::int32_t ShortestMatch = 1 + Data[2] % 255;
    const TBytes Input(Data + 3, Data + Size);

    // A real file, as the front ends use: a memory stream would end where the CRC patch left it.
    std::FILE* Container = std::tmpfile();
    FUZZ_CHECK(Container != nullptr);
    TJobRecord Pack;
    std::FILE* Raw = OpenBytes(Input.data(), Input.size());
    FUZZ_CHECK(Raw != nullptr);
    Pack.SettingsByte = SettingsByte;
    Pack.TransformType = TransformType;
    Pack.ShortestMatch = ShortestMatch;
    Pack.OriginalSize = std::int32_t(Input.size());
    TStdioSource RawSource(Raw);
    TStdioSink ContainerSink(Container);
    Pack.In = &RawSource;
    Pack.Out = &ContainerSink;
    const std::int32_t CrcPos =
        WriteHeader(Container, SettingsByte, TransformType, "/folder/input.bin", Pack.OriginalSize);
    RunJob(Pack);
    std::fclose(Raw);
    FUZZ_CHECK(Pack.Outcome == TJobOutcome::Done);
    FUZZ_CHECK(Pack.ResultCrc == Crc32Of(Input.data(), Input.size()));
    FUZZ_CHECK(PatchCrc(Container, CrcPos, Pack.ResultCrc));

    std::FILE* In = Container;
    std::rewind(In);
    bool OldFormat = true;
    FUZZ_CHECK(IsContainer(In, "/folder/input.vkl", OldFormat) && !OldFormat);
    THeader Header;
    FUZZ_CHECK(ReadHeader(In, OldFormat, Header) == THeaderResult::Ok);
    FUZZ_CHECK(Header.Name == "input.bin" && Header.OriginalSize == Pack.OriginalSize);
    FUZZ_CHECK(Header.SettingsByte == SettingsByte && Header.TransformType == TransformType);
    FUZZ_CHECK(Header.StoredCrc == Pack.ResultCrc);

    const long StreamStart = std::ftell(In);
    TMemWriter Restored;
    TJobRecord Unpack;
    Restore(Unpack, Header, In, Restored.Handle());
    FUZZ_CHECK(Unpack.Outcome == TJobOutcome::Done);
    const TBytes Output = Restored.Take();
    FUZZ_CHECK(Output.size() == Input.size());
    const TBytes Expected = TransformType == TTransform::LaneMerge ? LaneMerged(Input) : Input;
    FUZZ_CHECK(Output == Expected);
    FUZZ_CHECK(Unpack.ResultCrc == Crc32Of(Expected.data(), Expected.size()));

    // The encoder's stream ends with its final byte: one byte more behind it is not its
    // stream. The decoder finds it Corrupt, or, when the byte happens to fit the last bits
    // (one more read, the same top byte), decodes those bits differently: the CRC tells.
    TBytes Longer;
    FUZZ_CHECK(std::fseek(In, StreamStart, SEEK_SET) == 0);
    for (int c; (c = std::getc(In)) != EOF;)
        Longer.push_back(static_cast<std::uint8_t>(c));
    std::fclose(In);
    Longer.push_back(Data[0]);
    std::FILE* LongerIn = OpenBytes(Longer.data(), Longer.size());
    FUZZ_CHECK(LongerIn != nullptr);
    TMemWriter Written;
    TJobRecord Again;
    Restore(Again, Header, LongerIn, Written.Handle());
    std::fclose(LongerIn);
    const TBytes Wrong = Written.Take();
    if (Again.Outcome == TJobOutcome::Corrupt) {
        FUZZ_CHECK(Wrong.size() < std::max<std::size_t>(Input.size(), 1));
    } else {
        FUZZ_CHECK(Again.Outcome == TJobOutcome::Done && Again.ResultCrc != Header.StoredCrc);
        FUZZ_CHECK(Wrong.size() == Input.size() && Wrong != Expected);
    }
    return 0;
}
