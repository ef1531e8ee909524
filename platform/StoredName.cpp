/*
 * Converts file names between the system's bytes and their stored form. Storing passes the bytes
 * through unchanged and reports no loss. Reading back keeps valid UTF-8 as it is, and otherwise
 * decodes the whole name byte by byte as Windows-1252 into UTF-8.
 */
#include "platform/StoredName.h"

#include <cstdint>

namespace vorkal {

namespace {

bool IsUtf8(const std::string& Bytes)
{
    for (std::size_t i = 0; i < Bytes.size();) {
        const auto Lead = static_cast<unsigned char>(Bytes[i]);
        const std::size_t Length = Lead < 0x80         ? 1
                                   : (Lead >> 5) == 6  ? 2
                                   : (Lead >> 4) == 14 ? 3
                                   : (Lead >> 3) == 30 ? 4
                                                       : 0;
        // Length 0 means a stray continuation byte or a lead of 0xF8 and above. The second test
        // catches a sequence cut off by the end.
        if (Length == 0 || i + Length > Bytes.size())
            return false;
        // The mask keeps the lead's payload bits: for C3 A9 it is 0x1F, giving 3, and the next
        // byte makes that 0xE9.
        std::uint32_t Code = Length == 1 ? Lead : Lead & (0x7F >> Length);
        for (std::size_t k = 1; k < Length; ++k) {
            const auto Next = static_cast<unsigned char>(Bytes[i + k]);
            if ((Next & 0xC0) != 0x80)
                return false;
            Code = Code << 6 | (Next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80, for instance, decodes to 0, below the 0x80 that two bytes must reach.
        if (Code < Least[Length] || (Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF)
            return false;
        i += Length;
    }
    return true;
}

// Three bytes are enough here, since no code passed in exceeds 0xFFFF.
void AppendUtf8(std::string& Out, std::uint32_t Code)
{
    if (Code < 0x80) {
        Out += char(Code);
    } else if (Code < 0x800) {
        Out += char(0xC0 | Code >> 6);
        Out += char(0x80 | (Code & 0x3F));
    } else {
        Out += char(0xE0 | Code >> 12);
        Out += char(0x80 | (Code >> 6 & 0x3F));
        Out += char(0x80 | (Code & 0x3F));
    }
}

// Windows-1252's bytes 0x80..0x9F; the five it leaves undefined stand for themselves (C1), as
// Windows reads them.
constexpr std::uint16_t High1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

std::string StoredNameOf(const std::string& Name, bool& Lossy)
{
    Lossy = false;
    return Name;
}

std::string NameFromStored(const std::string& Stored)
{
    if (IsUtf8(Stored))
        return Stored;
    std::string Name;
    for (const char c : Stored) {
        const auto Byte = static_cast<unsigned char>(c);
        // Byte 0x80 becomes U+20AC, written as E2 82 AC, while 0xE9 is its own code point and
        // becomes C3 A9.
        AppendUtf8(Name, Byte >= 0x80 && Byte < 0xA0 ? High1252[Byte - 0x80] : Byte);
    }
    return Name;
}

} // namespace vorkal
