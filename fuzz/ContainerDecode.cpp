// Arbitrary bytes opened as a container: the header reader must refuse them or read them,
// and the decoder must end as Done or Corrupt without touching memory it does not own,
// however the coded stream is damaged. The restored size is capped and the model table kept
// at its smallest so that every run stays short.
#include "fuzz/FuzzSupport.h"
#include "job/Container.h"
#include "job/Names.h"
#include "process/Crc32.h"
#include "process/Process.h"

#include <algorithm>

using namespace vorkal;

namespace {

constexpr std::int32_t MaxRestored = 1 << 16;

void Decode(std::FILE* In, const THeader& Header)
{
    TMemWriter Out;
    TJobRecord Job;
    Job.IsArchive = true;
    // The smallest table, the stored order: the decoder's paths do not depend on the table size.
    Job.SettingsByte =
        TSettingsByte::FromMemoryAndOrder(MemoryMbRange.Min, TSettingsByte(Header.SettingsByte).Order()).Byte();
    Job.TransformType = Header.TransformType;
    Job.OriginalSize = std::min(Header.OriginalSize, MaxRestored);
    TStdioSource Source(In);
    Job.In = &Source;
    Job.Out = &Out.Sink();
    Job.ResultCrc = 0xDEADBEEF;
    RunJob(Job);
    const std::vector<std::uint8_t> Restored = Out.Take();
    FUZZ_CHECK(Job.Outcome == TJobOutcome::Done || Job.Outcome == TJobOutcome::Corrupt);
    if (Job.Outcome == TJobOutcome::Corrupt) {
        FUZZ_CHECK(Restored.empty()); // one block at most, stopped before it was written
        FUZZ_CHECK(Job.ResultCrc == 0xDEADBEEF);
        return;
    }
    // Success means exactly the promised bytes, whatever the stream claims.
    FUZZ_CHECK(Restored.size() == std::size_t(Job.OriginalSize));
    FUZZ_CHECK(Job.ResultCrc == Crc32Of(Restored.data(), Restored.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::FILE* In = OpenBytes(Data, Size);
    FUZZ_CHECK(In != nullptr);
    bool OldFormat = false;
    if (IsContainer(In, "/folder/input.vkl", OldFormat)) {
        THeader Header;
        const THeaderResult Result = ReadHeader(In, OldFormat, Header);
        FUZZ_CHECK(HeaderMessage(Result)[0] != '\0' || Result == THeaderResult::Ok);
        if (Result == THeaderResult::Ok) {
            FUZZ_CHECK(TSettingsByte(Header.SettingsByte).Valid());
            FUZZ_CHECK(ValidTransformCode(static_cast<int>(Header.TransformType)));
            FUZZ_CHECK(Header.PackedSize == std::int64_t(Size));
            FUZZ_CHECK(std::int64_t(Header.Name.size()) + 15 <= Header.PackedSize);
            // Whatever the stored name, the restored file stays in the container's folder.
            const std::string Name = SafeOutputName(Header.Name, "/folder/input.vkl");
            FUZZ_CHECK(!Name.empty() && Name != "." && Name != "..");
            FUZZ_CHECK(Name.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
            // A negative size is refused before any worker is made (TFileJob: Corrupt).
            if (Header.OriginalSize >= 0)
                Decode(In, Header);
        } else {
            FUZZ_CHECK(Header.Name.empty() && Header.OriginalSize == 0 && Header.SettingsByte == 0);
        }
    }
    std::fclose(In);
    return 0;
}
