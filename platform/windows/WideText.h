#pragma once
// For the Windows half of the platform layer only: the program's strings are UTF-8, the
// system's are UTF-16; every call converts at this boundary.
#include <string>

namespace vorkal {

std::wstring Wide(const std::string& Utf8);
std::string Utf8(const wchar_t* Text, int Length = -1);
inline std::string Utf8(const std::wstring& Text) { return Utf8(Text.c_str(), int(Text.size())); }

// The errno closest to a system error code, for the messages the layers above show.
int ErrnoOf(unsigned long SystemError);
// Sets errno from GetLastError().
void SetErrnoFromLastError();
// The same, giving Result, for the failure paths.
template <typename T>
T FailWithLastError(T Result)
{
    SetErrnoFromLastError();
    return Result;
}

// A path as the system's wide calls take it: '/' turned into '\'.
std::wstring SystemPath(const std::string& Utf8Path);

} // namespace vorkal
