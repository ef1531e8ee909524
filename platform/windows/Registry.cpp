/*
 * Reads, writes and deletes string values and keys under HKEY_CURRENT_USER, converting between
 * narrow text and the wide text the registry calls take. No handle or other state is kept between
 * calls. The deletions pass their result through one filter that counts a missing key or value as
 * done, while a write reports every failure. A failed read only returns false, without a reason.
 */
#include "platform/Registry.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <shlobj.h>

namespace vorkal {

namespace {

std::string SystemMessage(LONG Code)
{
    wchar_t* Text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   DWORD(Code), 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    // Text stays null when the system has no message for Code, and the number stands in. The copy
    // is taken before LocalFree, which accepts null.
    std::wstring Message = Text ? Text : L"error " + std::to_wstring(Code);
    LocalFree(Text);
    // "Access is denied.\r\n" becomes "Access is denied", fit to end a longer message.
    while (!Message.empty() && (Message.back() == L'\n' || Message.back() == L'\r' || Message.back() == L'.'))
        Message.pop_back();
    return Utf8(Message);
}

bool Failed(LONG Code, const std::string& What, const std::string& Key, std::string& Error)
{
    // What is to be deleted may already be gone, so deleting twice succeeds both times.
    if (Code == ERROR_SUCCESS || Code == ERROR_FILE_NOT_FOUND)
        return false;
    Error = What + " HKEY_CURRENT_USER\\" + Key + ": " + SystemMessage(Code);
    return true;
}

// Null names the key's default value. The pointer is into Name, which must outlive the registry
// call.
const wchar_t* ValueName(const std::wstring& Name) { return Name.empty() ? nullptr : Name.c_str(); }

} // namespace

bool ReadUserString(const std::string& Key, const std::string& Name, std::string& Value)
{
    const std::wstring WideKey = Wide(Key), WideName = Wide(Name);
    DWORD Bytes = 0;
    // The first call only asks for the size, and refuses a value that is not a REG_SZ.
    if (RegGetValueW(HKEY_CURRENT_USER, WideKey.c_str(), ValueName(WideName), RRF_RT_REG_SZ, nullptr, nullptr,
                     &Bytes) != ERROR_SUCCESS)
        return false;
    // One unit is spare: 6 bytes reported give 6 / 2 + 1 = 4 units, so 8 bytes are offered. A
    // value that outgrows this between the calls makes the second one fail.
    std::wstring Text(Bytes / sizeof(wchar_t) + 1, L'\0');
    Bytes = DWORD(Text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, WideKey.c_str(), ValueName(WideName), RRF_RT_REG_SZ, nullptr, Text.data(),
                     &Bytes) != ERROR_SUCCESS)
        return false;
    // Cuts the terminator and the spare unit, which would otherwise end up in Value.
    Text.resize(wcsnlen(Text.c_str(), Text.size()));
    Value = Utf8(Text);
    return true;
}

bool WriteUserString(const std::string& Key, const std::string& Name, const std::string& Value, std::string& Error)
{
    const std::wstring WideKey = Wide(Key), WideName = Wide(Name), WideValue = Wide(Value);
    HKEY Handle;
    LONG Code =
        RegCreateKeyExW(HKEY_CURRENT_USER, WideKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &Handle, nullptr);
    if (Code == ERROR_SUCCESS) {
        // The size is in bytes and includes the terminator: "ab" is stored as 3 units, 6 bytes.
        Code = RegSetValueExW(Handle, ValueName(WideName), 0, REG_SZ, reinterpret_cast<const BYTE*>(WideValue.c_str()),
                              DWORD((WideValue.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(Handle);
    }
    if (Code == ERROR_SUCCESS)
        return true;
    Error = "Cannot write HKEY_CURRENT_USER\\" + Key + ": " + SystemMessage(Code);
    return false;
}

bool DeleteUserValue(const std::string& Key, const std::string& Name, std::string& Error)
{
    const std::wstring WideKey = Wide(Key), WideName = Wide(Name);
    return !Failed(RegDeleteKeyValueW(HKEY_CURRENT_USER, WideKey.c_str(), ValueName(WideName)), "Cannot change", Key,
                   Error);
}

bool DeleteUserTree(const std::string& Key, std::string& Error)
{
    const std::wstring WideKey = Wide(Key);
    return !Failed(RegDeleteTreeW(HKEY_CURRENT_USER, WideKey.c_str()), "Cannot remove", Key, Error);
}

bool DeleteUserKeyIfEmpty(const std::string& Key, std::string& Error)
{
    const std::wstring WideKey = Wide(Key);
    HKEY Handle;
    // A key that cannot be opened is left alone, and that is no error.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WideKey.c_str(), 0, KEY_QUERY_VALUE, &Handle) != ERROR_SUCCESS)
        return true;
    DWORD SubKeys = 0, Values = 0;
    const LONG Code = RegQueryInfoKeyW(Handle, nullptr, nullptr, nullptr, &SubKeys, nullptr, nullptr, &Values, nullptr,
                                       nullptr, nullptr, nullptr);
    // Closed before the deletion, since a deleted key lingers until its last handle is closed.
    RegCloseKey(Handle);
    // RegDeleteKeyW refuses a key with subkeys but would take its values along, so both counts
    // must be 0.
    if (Code != ERROR_SUCCESS || SubKeys != 0 || Values != 0)
        return true;
    return !Failed(RegDeleteKeyW(HKEY_CURRENT_USER, WideKey.c_str()), "Cannot remove", Key, Error);
}

// Makes the shell drop what it remembers of file associations; call it after the registry changes
// are written. This event takes no items, hence the nulls.
void NotifyAssociationsChanged() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

} // namespace vorkal
