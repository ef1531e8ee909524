#include "platform/StoredName.h"
#include "platform/windows/WideText.h"

#include <windows.h>

namespace vorkal {

std::string StoredNameOf(const std::string& Name, bool& Lossy)
{
    Lossy = false;
    const std::wstring Text = Wide(Name);
    std::string Stored;
    // A character at a time, so that each one the code page lacks (a surrogate pair as much
    // as any other) becomes a single '_'; no look-alike is ever chosen for it.
    for (std::size_t i = 0; i < Text.size();) {
        const int Units = IS_HIGH_SURROGATE(Text[i]) && i + 1 < Text.size() && IS_LOW_SURROGATE(Text[i + 1]) ? 2 : 1;
        char Bytes[8];
        BOOL Missing = FALSE;
        const int Length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Text.data() + i, Units, Bytes,
                                               sizeof Bytes, "_", &Missing);
        if (Length <= 0 || Missing) {
            Stored += '_';
            Lossy = true;
        } else {
            Stored.append(Bytes, std::size_t(Length));
        }
        i += std::size_t(Units);
    }
    return Stored;
}

std::string NameFromStored(const std::string& Stored)
{
    if (Stored.empty())
        return {};
    const int Length = MultiByteToWideChar(CP_ACP, 0, Stored.data(), int(Stored.size()), nullptr, 0);
    std::wstring Text(std::size_t(Length > 0 ? Length : 0), L'\0');
    if (Length > 0)
        MultiByteToWideChar(CP_ACP, 0, Stored.data(), int(Stored.size()), Text.data(), Length);
    return Utf8(Text);
}

} // namespace vorkal
