#include "job/Names.h"
#include "platform/Folder.h"
#include "platform/StoredName.h"
#include "process/Header.h"

#include <cstdint>
#include <cstdio>

namespace vorkal {

namespace {

std::string FileNamePart(const std::string& Path) { return Path.substr(Path.find_last_of('/') + 1); }

bool IsControl(std::uint32_t Code) { return Code < 0x20 || (Code >= 0x7F && Code <= 0x9F); }

bool IsBidiControl(std::uint32_t Code)
{
    return Code == 0x061C || Code == 0x200E || Code == 0x200F || (Code >= 0x202A && Code <= 0x202E) ||
           (Code >= 0x2066 && Code <= 0x2069);
}

// The UTF-8 sequence at Name[i]: its code point and length, or length 0 when the bytes there
// are not well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(const std::string& Name, std::size_t i, std::uint32_t& Code)
{
    const auto Byte = [&](std::size_t k) { return static_cast<std::uint8_t>(Name[k]); };
    const std::uint8_t Lead = Byte(i);
    std::size_t Length;
    std::uint32_t Min;
    if (Lead < 0x80) {
        Code = Lead;
        return 1;
    } else if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2, Min = 0x80, Code = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3, Min = 0x800, Code = Lead & 0x0F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4, Min = 0x10000, Code = Lead & 0x07;
    } else {
        return 0;
    }
    if (i + Length > Name.size())
        return 0;
    for (std::size_t k = 1; k < Length; ++k) {
        if ((Byte(i + k) & 0xC0) != 0x80)
            return 0;
        Code = Code << 6 | (Byte(i + k) & 0x3F);
    }
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
        return 0;
    return Length;
}

bool IsUsableName(const std::string& Name) { return Name.find_first_not_of(". ") != std::string::npos; }

// Whether Windows takes Name for a device rather than a file: the part before its first dot,
// without trailing spaces, is a device's name in any case ("nul", "CON .txt", "com1.log").
bool IsDeviceName(const std::string& Name)
{
    std::string Base = Name.substr(0, Name.find('.'));
    Base.erase(Base.find_last_not_of(' ') + 1);
    for (char& c : Base)
        c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static constexpr const char* Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* Device : Devices)
        if (Base == Device)
            return true;
    // COM0..COM9 and LPT0..LPT9, and with a superscript 1, 2 or 3 as the digit.
    if (!(Base.starts_with("COM") || Base.starts_with("LPT")))
        return false;
    const std::string Digit = Base.substr(3);
    return (Digit.size() == 1 && Digit[0] >= '0' && Digit[0] <= '9') || Digit == "\xC2\xB9" || Digit == "\xC2\xB2" ||
           Digit == "\xC2\xB3";
}

// Name cut to NameMax units at a character's end, its extension kept where it is short.
std::string Fitted(const std::string& Name)
{
    if (NameLength(Name) <= NameMax)
        return Name;
    const std::size_t Dot = Name.rfind('.');
    const std::string Extension =
        Dot != std::string::npos && Dot > 0 && Name.size() - Dot <= 16 ? Name.substr(Dot) : std::string();
    std::string Stem = Name.substr(0, Name.size() - Extension.size());
    while (NameLength(Stem) + NameLength(Extension) > NameMax) {
        std::size_t Cut = Stem.size() - 1;
        while (Cut > 0 && (static_cast<std::uint8_t>(Stem[Cut]) & 0xC0) == 0x80)
            --Cut;
        Stem.resize(Cut);
    }
    return Stem + Extension;
}

// Name as it can stand in a folder on any system a container may be restored on: no drive
// or stream (a ':' is '_'), no trailing dots or spaces (Windows drops them, so the file would
// not be the one named), no device name, and no longer than a name can be.
std::string Portable(std::string Name)
{
    for (char& c : Name)
        if (c == ':')
            c = '_';
    Name.erase(Name.find_last_not_of(". ") + 1);
    if (IsDeviceName(Name))
        Name.insert(0, 1, '_');
    return Fitted(Name);
}

} // namespace

// Bytes that are not UTF-8 are kept: file names are bytes here, and such a byte controls nothing.
std::string WithoutControls(const std::string& Name)
{
    std::string Result;
    for (std::size_t i = 0; i < Name.size();) {
        std::uint32_t Code = 0;
        const std::size_t Length = DecodeUtf8(Name, i, Code);
        if (Length == 0) {
            Result += IsControl(static_cast<std::uint8_t>(Name[i])) ? '_' : Name[i];
            ++i;
            continue;
        }
        if (IsControl(Code) || IsBidiControl(Code))
            Result += '_';
        else
            Result.append(Name, i, Length);
        i += Length;
    }
    return Result;
}

std::string SafeOutputName(const std::string& StoredName, const std::string& ContainerPath)
{
    const std::string Last = WithoutControls(StoredName.substr(StoredName.find_last_of("/\\") + 1));
    if (IsUsableName(Last))
        return Portable(Last);
    std::string Base = WithoutControls(FileNamePart(ContainerPath));
    if (NamedAsContainer(Base))
        Base.resize(Base.size() - 4);
    else
        Base += ".out";
    return IsUsableName(Base) ? Portable(Base) : "vorkal.out";
}

std::string RestoredName(const THeader& Header, const std::string& ContainerPath)
{
    return SafeOutputName(Header.Name == "stdin" ? std::string() : NameFromStored(Header.Name), ContainerPath);
}

std::string PrintableName(const std::string& Name)
{
    std::string Result;
    char Escape[16];
    for (std::size_t i = 0; i < Name.size();) {
        std::uint32_t Code = 0;
        const std::size_t Length = DecodeUtf8(Name, i, Code);
        if (Length == 0 || (Length == 1 && IsControl(Code)) || (Code == '\\' && !BackslashSeparates)) {
            const auto Byte = static_cast<std::uint8_t>(Name[i]);
            const char* Short = Byte == '\t'   ? "\\t"
                                : Byte == '\n' ? "\\n"
                                : Byte == '\r' ? "\\r"
                                : Byte == '\\' ? "\\\\"
                                               : nullptr;
            if (Short)
                Result += Short;
            else {
                std::snprintf(Escape, sizeof Escape, "\\x%02X", Byte);
                Result += Escape;
            }
            ++i;
            continue;
        }
        if (IsControl(Code) || IsBidiControl(Code)) {
            std::snprintf(Escape, sizeof Escape, "\\u%04X", static_cast<unsigned>(Code));
            Result += Escape;
        } else {
            Result.append(Name, i, Length);
        }
        i += Length;
    }
    return Result;
}

std::string RatioPercent(std::int64_t Part, std::int64_t Whole)
{
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.2f", Whole > 0 ? 100.0 * double(Part) / double(Whole) : 0.0);
    return Text;
}

} // namespace vorkal
