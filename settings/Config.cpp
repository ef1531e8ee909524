#include "settings/Config.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/OutputFile.h"
#include "platform/SafeRead.h"
#include "platform/UserFolders.h"

#include <cstdio>

namespace vorkal {

std::string TConfig::DefaultPath()
{
    const std::string Folder = SettingsFolder();
    return Folder.empty() ? std::string() : Folder + "/vorkal.cfg";
}

std::uint8_t TConfig::CheckByte(std::uint8_t Settings, std::uint8_t Match)
{
    Crc.Reset();
    Crc.Add(Settings);
    Crc.Add(Match);
    return static_cast<std::uint8_t>(Crc.Result());
}

TConfigLoad TConfig::Load(const std::string& Path)
{
    FileName = Path;
    std::string Bytes;
    if (ReadRegularFile(Path, 3, Bytes) == TReadStatus::NotRegular)
        return TConfigLoad::NotRegular;
    if (Bytes.size() != 3) // bytes after the third are ignored
        return TConfigLoad::Ok;
    const std::uint8_t Settings = static_cast<std::uint8_t>(Bytes[1]);
    const std::uint8_t Match = static_cast<std::uint8_t>(Bytes[2]);
    if (CheckByte(Settings, Match) != static_cast<std::uint8_t>(Bytes[0]))
        return TConfigLoad::Ok;
    // The check byte proves the file intact, not that this program wrote it.
    if (!TSettingsByte(Settings).Valid() || !ShortestMatchRange.Holds(Match))
        return TConfigLoad::Ok;
    SettingsByte = Settings;
    ShortestMatch = Match;
    return TConfigLoad::Ok;
}

bool TConfig::ApplyPresetSwitch(const std::string& Text)
{
    for (const TPreset& Preset : Presets)
        if (Text == Preset.Switch) {
            SettingsByte = Preset.SettingsByte;
            ShortestMatch = Preset.ShortestMatch;
            return true;
        }
    return false;
}

bool TConfig::Save()
{
    if (FileName.empty())
        return false;
    // A file made read-only is kept as it is, as a plain open for writing would be refused.
    if (!WritableOrMissing(FileName))
        return false;
    // Private, as is usual for a user's settings; a folder that cannot be made fails the create.
    std::string Ignored;
    MakeFolders(FolderPart(FileName), 0700, Ignored);
    TOutputFile Out;
    if (!Out.Create(FileName))
        return false;
    const std::uint8_t Settings = static_cast<std::uint8_t>(SettingsByte);
    const std::uint8_t Match = static_cast<std::uint8_t>(ShortestMatch);
    const std::uint8_t Bytes[3] = {CheckByte(Settings, Match), Settings, Match};
    if (std::fwrite(Bytes, 1, 3, Out.Handle()) != 3)
        return false;
    return Out.Commit(true) == TCommitResult::Ok;
}

int TConfig::PresetOf(std::int32_t SettingsByte)
{
    for (int i = 0; i < PresetCount; ++i)
        if (Presets[i].SettingsByte == SettingsByte)
            return i;
    return -1;
}

} // namespace vorkal
