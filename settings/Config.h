#pragma once
#include "process/Crc32.h"
#include "process/Job.h"
#include <cstdint>
#include <string>

namespace vorkal {

// The compression settings in force and their three-byte file: check byte, settings byte,
// shortest match, where the check byte is the low byte of the CRC-32 of the other two.
// SettingsByte packs the model memory and order (TSettingsByte).
// A file that cannot be read or fails a check leaves the values alone, and a file that cannot
// be written stays as it was; only a path that holds no regular file is reported, so that a
// front end can say why its settings are the defaults.
enum class TConfigLoad {
    Ok,         // the file's values, or the defaults when it is missing or unusable
    NotRegular, // a folder, a pipe, a device or a socket: never read (a pipe would block)
};

class TConfig {
public:
    // Nothing is written unless Save is called.
    TConfig() = default;
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // $XDG_CONFIG_HOME/vorkal/vorkal.cfg, or ~/.config/vorkal/vorkal.cfg when that variable is
    // unset, empty or not absolute; empty when no home folder can be found either.
    static std::string DefaultPath();

    // Records Path as the file to save to, then adopts its first three bytes if the check
    // byte matches and both values are in range. Bytes after the third are ignored.
    TConfigLoad Load(const std::string& Path);
    // Sets both values, and gives true, when Text is exactly (case and all) one of the five switches.
    bool ApplyPresetSwitch(const std::string& Text);
    // Writes the three bytes to FileName, creating its folder if need be. The old file is
    // replaced only by a complete new one. False when nothing was written.
    bool Save();

    // Index into Presets of the preset with this memory and order, or -1. The shortest match
    // plays no part: the dialog names a preset by its memory and order alone.
    static int PresetOf(std::int32_t SettingsByte);

    TCrc32 Crc;           // only for the check byte
    std::string FileName; // set by Load; empty means nowhere to save
    std::int32_t SettingsByte = DefaultSettingsByte;
    std::int32_t ShortestMatch = DefaultShortestMatch;

private:
    std::uint8_t CheckByte(std::uint8_t Settings, std::uint8_t Match);
};

} // namespace vorkal
