// Arbitrary bytes as the settings file: the reader adopts exactly the files whose check byte
// matches and whose values are in range, never lets a value out of range through, and what
// it saves reads back the same. The same bytes as a command-line word must set a preset only
// when they spell one of the five switches.
#include "fuzz/FuzzSupport.h"
#include "process/Crc32.h"
#include "settings/Config.h"

#include <cstring>
#include <string>
#include <unistd.h>

using namespace vorkal;

namespace {

// One private folder per process, reused by every run and removed when the process ends.
struct TScratch {
    std::string Folder, Path;
    TScratch()
    {
        const char* Base = std::getenv("TMPDIR");
        Folder = std::string(Base && *Base ? Base : "/tmp") + "/vorkal-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(Folder.data()) != nullptr);
        Path = Folder + "/vorkal.cfg";
    }
    ~TScratch()
    {
        unlink(Path.c_str());
        rmdir(Folder.c_str());
    }
};

const std::string& SettingsPath()
{
    static const TScratch Scratch;
    return Scratch.Path;
}

bool Valid(std::int32_t SettingsByte, std::int32_t ShortestMatch)
{
    return SettingsByte >= 0x42 && SettingsByte <= 0xBF && (SettingsByte & 15) >= 2 && ShortestMatch >= 2 &&
           ShortestMatch <= 255;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string& Path = SettingsPath();
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    FUZZ_CHECK(F != nullptr);
    FUZZ_CHECK(std::fwrite(Data, 1, Size, F) == Size);
    FUZZ_CHECK(std::fclose(F) == 0);

    TConfig Config;
    Config.Load(Path);
    const bool Intact = Size >= 3 && std::uint8_t(Crc32Of(Data + 1, 2)) == Data[0];
    if (Intact && Valid(Data[1], Data[2])) {
        FUZZ_CHECK(Config.SettingsByte == Data[1] && Config.ShortestMatch == Data[2]);
    } else {
        FUZZ_CHECK(Config.SettingsByte == 0x74 && Config.ShortestMatch == 11);
    }

    FUZZ_CHECK(Config.Save());
    TConfig Again;
    Again.Load(Path);
    FUZZ_CHECK(Again.SettingsByte == Config.SettingsByte && Again.ShortestMatch == Config.ShortestMatch);

    const std::string Word(reinterpret_cast<const char*>(Data), Size);
    const bool IsSwitch =
        Word == "-fastest" || Word == "-normal" || Word == "-high" || Word == "-maximum" || Word == "-extreme";
    FUZZ_CHECK(Again.ApplyPresetSwitch(Word) == IsSwitch);
    if (!IsSwitch)
        FUZZ_CHECK(Again.SettingsByte == Config.SettingsByte && Again.ShortestMatch == Config.ShortestMatch);
    FUZZ_CHECK(Valid(Again.SettingsByte, Again.ShortestMatch));
    return 0;
}
