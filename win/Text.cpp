/*
 * Makes wide text for display from names, numbers and errno values. Numbers follow the user's
 * locale, and plain forms stand in when the system cannot supply it.
 */
#include "win/Text.h"
#include "job/Names.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <cstring>

namespace vorkal {

std::wstring Shown(const std::string& Utf8Name) { return Wide(PrintableName(Utf8Name)); }

std::wstring NumberText(std::int64_t Value)
{
    // Serves both as input to the formatter, which takes a numeral as text, and as the answer if
    // formatting fails.
    const std::wstring Digits = std::to_wstring(Value);
    NUMBERFMTW Format{};
    wchar_t Grouping[16], Decimal[8], Thousand[8];
    GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SGROUPING, Grouping, 16);
    GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, Decimal, 8);
    GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, Thousand, 8);
    // "3;0", groups of three throughout, is 3 to the format; no decimals.
    Format.Grouping = Grouping[0] >= L'1' && Grouping[0] <= L'9' ? UINT(Grouping[0] - L'0') : 3;
    Format.lpDecimalSep = Decimal;
    Format.lpThousandSep = Thousand;
    Format.LeadingZero = 1;
    // Puts the minus sign directly before the number, as in -1,234.
    Format.NegativeOrder = 1;
    wchar_t Result[64];
    if (GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, Digits.c_str(), &Format, Result, 64) == 0)
        return Digits;
    return Result;
}

std::wstring DecimalPoint()
{
    wchar_t Decimal[8];
    // The returned length counts the terminating null, so zero can only mean failure.
    return GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, Decimal, 8) > 0 ? Decimal : L".";
}

std::wstring ErrorText(int Error) { return Wide(std::strerror(Error)); }

} // namespace vorkal
