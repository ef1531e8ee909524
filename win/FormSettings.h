#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace vorkal {

class TConfig;

// The settings dialog: the compression settings in force (or, with a container open, that
// container's settings, shown but not changeable) on one page, the association of containers
// with the program on the other. Only OK stores anything; a failed association write keeps
// the dialog open. Ctrl+Tab and Ctrl+Shift+Tab turn the page wherever the focus is.
class TFormSettings {
public:
    // ExecutablePath: the program the association opens containers with.
    explicit TFormSettings(std::string ExecutablePath) : ExecutablePath(std::move(ExecutablePath)) {}

    // Shows the dialog modally over Owner for Config, or for the open container's settings
    // byte: IDOK or IDCANCEL.
    int Execute(HWND Owner, TConfig& Config, bool IsArchive, std::int32_t ContainerSettingsByte);

private:
    static INT_PTR CALLBACK DialogProc(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam);
    void FormShow();
    void ShowPage(int Index);
    void TurnPage(int Step);
    void ComboBoxPresetChange();
    void ComboBoxSettingChange();
    void ButtonOKClick();
    bool Associated() const;
    HWND Item(int Id) const { return GetDlgItem(Dialog, Id); }

    std::string ExecutablePath;
    HWND Dialog = nullptr;
    TConfig* Config = nullptr;
    bool IsArchive = false;
    std::int32_t ContainerSettingsByte = 0;
    bool AssociatedAtShow = false;
    int Result = 0; // set when the dialog ends
};

} // namespace vorkal
