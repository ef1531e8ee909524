#include "job/Names.h"
#include "platform/Folder.h"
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
        return Last;
    std::string Base = WithoutControls(FileNamePart(ContainerPath));
    if (NamedAsContainer(Base))
        Base.resize(Base.size() - 4);
    else
        Base += ".out";
    return IsUsableName(Base) ? Base : "vorkal.out";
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
