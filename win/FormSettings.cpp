/*
 * Runs the settings dialog and carries its values between the controls and the caller's
 * configuration. Execute stores its arguments in members, creates the dialog and pumps messages
 * until Result is no longer zero. DialogProc finds the object through a pointer kept in the window
 * and passes events on: FormShow fills the controls, the combo box handlers keep preset and single
 * settings in step, and ButtonOKClick writes back. The lists yield positions, not values, so the
 * order in which FormShow fills them must match the index functions and the arithmetic in
 * ButtonOKClick.
 */
#include "win/FormSettings.h"
#include "job/Names.h"
#include "settings/Config.h"
#include "settings/RegistryAssociation.h"
#include "win/Box.h"
#include "win/Resource.h"
#include "win/Text.h"

#include <commctrl.h>

#include <bit>
#include <cerrno>

namespace vorkal {

namespace {

// The pages' controls, each shown with its page only.
constexpr int CompressionPage[] = {IDW_PRESET_LABEL, IDW_PRESET, IDW_GROUP,       IDW_SIZE_LABEL, IDW_SIZE,
                                   IDW_ORDER_LABEL,  IDW_ORDER,  IDW_MATCH_LABEL, IDW_MATCH};
constexpr int IntegrationPage[] = {IDW_TYPES_LABEL, IDW_TYPES};

// The lists hold every value of each range in order, so an index is a value less the minimum
// (memory: its power of two above the smallest size).
int SizeIndex(TSettingsByte Settings)
{
    // For a power of two the count of trailing zero bits is its exponent. Were the smallest size 4
    // MB, 64 MB would give 6 - 2 = 4, the fifth entry. Sizes that are not powers of two would give
    // a wrong index.
    return std::countr_zero(unsigned(Settings.MemoryMb())) - std::countr_zero(unsigned(MemoryMbRange.Min));
}
int OrderIndex(TSettingsByte Settings) { return Settings.Order() - OrderRange.Min; }
int MatchIndex(int ShortestMatch) { return ShortestMatch - ShortestMatchRange.Min; }

void Fill(HWND Box, const std::wstring& Text) { SendMessageW(Box, CB_ADDSTRING, 0, LPARAM(Text.c_str())); }
// An index of -1 empties the box. CB_GETCURSEL likewise answers -1 when nothing is selected.
void Select(HWND Box, int Index) { SendMessageW(Box, CB_SETCURSEL, WPARAM(Index), 0); }
int Selected(HWND Box) { return int(SendMessageW(Box, CB_GETCURSEL, 0, 0)); }

// TTF_IDISHWND makes uId a window handle instead of a number, and TTF_SUBCLASS lets the tooltip
// watch the control's mouse messages itself, so the message loop need not relay them.
void AddTip(HWND Tips, HWND Dialog, HWND Control, const wchar_t* Text)
{
    TTTOOLINFOW Tool{};
    Tool.cbSize = sizeof Tool;
    Tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    Tool.hwnd = Dialog;
    Tool.uId = UINT_PTR(Control);
    Tool.lpszText = const_cast<wchar_t*>(Text);
    SendMessageW(Tips, TTM_ADDTOOLW, 0, LPARAM(&Tool));
}

} // namespace

// Settings is kept by pointer and changed in place, so it must outlive the call. The owner is
// disabled only once the dialog exists; a failed creation therefore returns IDCANCEL with the
// owner still usable.
int TFormSettings::Execute(HWND Owner, TConfig& Settings, bool Archive, std::int32_t SettingsByte)
{
    Config = &Settings;
    IsArchive = Archive;
    ContainerSettingsByte = SettingsByte;
    // Zero means still open. An earlier run leaves IDOK or IDCANCEL here, which would end the loop
    // before its first message.
    Result = 0;
    Dialog =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SETTINGS), Owner, DialogProc, LPARAM(this));
    if (Dialog == nullptr)
        return IDCANCEL;
    // A loop of its own rather than DialogBox's: Ctrl+Tab must reach the page control from
    // any control, and a drop-down list would take it otherwise.
    EnableWindow(Owner, FALSE);
    ShowWindow(Dialog, SW_SHOW);
    MSG Message;
    bool Quit = false;
    while (Result == 0) {
        // GetMessageW gives 0 for WM_QUIT, which is meant for the whole program, so the dialog
        // ends as cancelled.
        if (GetMessageW(&Message, nullptr, 0, 0) <= 0) {
            Quit = true;
            Result = IDCANCEL;
            break;
        }
        // A negative key state means the key is down. The message is not passed on afterwards, or
        // Tab would also move the focus.
        if (Message.message == WM_KEYDOWN && Message.wParam == VK_TAB && GetKeyState(VK_CONTROL) < 0 &&
            (Message.hwnd == Dialog || IsChild(Dialog, Message.hwnd))) {
            TurnPage(GetKeyState(VK_SHIFT) < 0 ? -1 : 1);
            continue;
        }
        // This call handles the dialog's keys and dispatches what it accepts; dispatching such a
        // message again would deliver it twice.
        if (!IsDialogMessageW(Dialog, &Message)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }
    // The owner is enabled before the dialog goes. While it is disabled it cannot be activated,
    // and the system would bring another window to the front.
    EnableWindow(Owner, TRUE);
    DestroyWindow(Dialog);
    Dialog = nullptr;
    // The loop above consumed WM_QUIT, so it is posted again with its exit code; otherwise the
    // outer message loop would wait on.
    if (Quit)
        PostQuitMessage(int(Message.wParam));
    return Result;
}

INT_PTR CALLBACK TFormSettings::DialogProc(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_INITDIALOG) {
        // WM_INITDIALOG brings the pointer given to CreateDialogParamW; later messages read it
        // back from the window. Form->Dialog is set here because FormShow runs before
        // CreateDialogParamW returns, and Item needs the handle.
        SetWindowLongPtrW(Dialog, DWLP_USER, LParam);
        auto* Form = reinterpret_cast<TFormSettings*>(LParam);
        Form->Dialog = Dialog;
        Form->FormShow();
        return TRUE;
    }
    auto* Form = reinterpret_cast<TFormSettings*>(GetWindowLongPtrW(Dialog, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no pointer is stored
    // yet.
    if (Form == nullptr)
        return FALSE;
    switch (Message) {
    case WM_NOTIFY: {
        const auto* Header = reinterpret_cast<const NMHDR*>(LParam);
        // Sent when the user picks a tab. TabCtrl_SetCurSel sends no such notification, so
        // ShowPage does not set this off again.
        if (Header->idFrom == IDW_TABS && Header->code == TCN_SELCHANGE)
            Form->ShowPage(TabCtrl_GetCurSel(Form->Item(IDW_TABS)));
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(WParam)) {
        case IDOK:
            Form->ButtonOKClick();
            return TRUE;
        case IDCANCEL: // Cancel, Esc, the close box
            // Only the result is set; Execute's loop sees it and destroys the window.
            Form->Result = IDCANCEL;
            return TRUE;
        case IDW_PRESET:
            if (HIWORD(WParam) == CBN_SELCHANGE) // a user's choice only: CB_SETCURSEL sends none
                Form->ComboBoxPresetChange();
            return TRUE;
        case IDW_SIZE:
        case IDW_ORDER:
        case IDW_MATCH:
            if (HIWORD(WParam) == CBN_SELCHANGE)
                Form->ComboBoxSettingChange();
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// Fills the lists before selecting in them, since an index can be selected only once its entry
// exists.
void TFormSettings::FormShow()
{
    SetWindowTextW(Dialog, L"Settings");
    HWND Tabs = Item(IDW_TABS);
    TCITEMW Tab{};
    Tab.mask = TCIF_TEXT;
    Tab.pszText = const_cast<wchar_t*>(L"Compression");
    TabCtrl_InsertItem(Tabs, 0, &Tab);
    Tab.pszText = const_cast<wchar_t*>(L"Integration");
    TabCtrl_InsertItem(Tabs, 1, &Tab);
    // The pages' controls lie on the tab control: it is kept below them.
    SetWindowPos(Tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    for (const TPreset& Preset : Presets)
        Fill(Item(IDW_PRESET), Wide(Preset.Name));
    // Doubling makes entry n equal to the minimum shifted left by n, which ButtonOKClick relies on
    // to get the size back.
    for (int Mb = MemoryMbRange.Min; Mb <= MemoryMbRange.Max; Mb *= 2)
        Fill(Item(IDW_SIZE), std::to_wstring(Mb) + L" MB");
    for (int i = OrderRange.Min; i <= OrderRange.Max; ++i)
        Fill(Item(IDW_ORDER), std::to_wstring(i));
    for (int i = ShortestMatchRange.Min; i <= ShortestMatchRange.Max; ++i)
        Fill(Item(IDW_MATCH), std::to_wstring(i));

    HWND Types = Item(IDW_TYPES);
    ListView_SetExtendedListViewStyle(Types, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    LVCOLUMNW Column{};
    Column.mask = LVCF_WIDTH;
    RECT Area;
    GetClientRect(Types, &Area);
    // Leaves room for a vertical scroll bar, so that one appearing would not make the column too
    // wide.
    Column.cx = Area.right - GetSystemMetrics(SM_CXVSCROLL);
    ListView_InsertColumn(Types, 0, &Column);
    LVITEMW Row{};
    Row.mask = LVIF_TEXT;
    Row.pszText = const_cast<wchar_t*>(L"vkl - VORKAL file");
    ListView_InsertItem(Types, &Row);
    // The single item is current, so Space toggles its box from the keyboard.
    ListView_SetItemState(Types, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);

    // The dialog owns the tooltip window, so destroying the dialog destroys it too.
    HWND Tips = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, Dialog, nullptr, nullptr, nullptr);
    SendMessageW(Tips, TTM_SETMAXTIPWIDTH, 0, 400); // the tips' own line breaks hold
    SendMessageW(Tips, TTM_SETDELAYTIME, TTDT_AUTOPOP, 8000);
    AddTip(Tips, Dialog, Item(IDW_PRESET), L"Select the current preset");
    AddTip(Tips, Dialog, Item(IDW_SIZE), L"Choose the amount of memory\nused during compression and\ndecompression");
    AddTip(Tips, Dialog, Item(IDW_ORDER), L"Choose the maximum order of\nthe PPM model");
    AddTip(Tips, Dialog, Item(IDW_MATCH), L"Choose the shortest match of\nthe LZP-layer");
    AddTip(Tips, Dialog, Types, L"Choose the file types to associate\nwith VORKAL");

    const std::int32_t Byte = IsArchive ? ContainerSettingsByte : Config->SettingsByte;
    Select(Item(IDW_SIZE), SizeIndex(TSettingsByte(Byte)));
    Select(Item(IDW_ORDER), OrderIndex(TSettingsByte(Byte)));
    // A container does not record its shortest match.
    Select(Item(IDW_MATCH), MatchIndex(IsArchive ? ShortestMatchRange.Max : Config->ShortestMatch));
    // An open container's settings are only displayed; the association stays changeable.
    for (int Id : {IDW_PRESET, IDW_SIZE, IDW_ORDER, IDW_MATCH})
        EnableWindow(Item(Id), !IsArchive);
    // The preset is named by memory and order alone.
    Select(Item(IDW_PRESET), TConfig::PresetOf(Byte));
    ListView_SetCheckState(Types, 0, TRegistryAssociation(ExecutablePath).IsAssociated());
    // Read back from the box after it is set, so that ButtonOKClick compares two states of the
    // same control.
    AssociatedAtShow = Associated();
    ShowPage(0);

    // Centred on the window that opened it.
    RECT Owner, Own;
    GetWindowRect(GetParent(Dialog) ? GetParent(Dialog) : GetDesktopWindow(), &Owner);
    GetWindowRect(Dialog, &Own);
    const int Width = Own.right - Own.left, Height = Own.bottom - Own.top;
    // Half of what the owner leaves over goes on each side: an owner from 100 to 900 and a dialog
    // 400 wide give (100 + 900 - 400) / 2 = 300, with 200 free left and right.
    SetWindowPos(Dialog, nullptr, (Owner.left + Owner.right - Width) / 2, (Owner.top + Owner.bottom - Height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    SetFocus(Item(IsArchive ? IDW_TYPES : IDW_PRESET));
}

// Selecting the tab matters when the call comes from FormShow or TurnPage; after a click the tab
// is already current.
void TFormSettings::ShowPage(int Index)
{
    TabCtrl_SetCurSel(Item(IDW_TABS), Index);
    for (int Id : CompressionPage)
        ShowWindow(Item(Id), Index == 0 ? SW_SHOW : SW_HIDE);
    for (int Id : IntegrationPage)
        ShowWindow(Item(Id), Index == 1 ? SW_SHOW : SW_HIDE);
}

void TFormSettings::TurnPage(int Step)
{
    const int Count = TabCtrl_GetItemCount(Item(IDW_TABS));
    // Count is added because the remainder of a negative number is negative in C++. From page 0 of
    // 2, a step of -1 gives (0 - 1 + 2) % 2 = 1, the last page.
    ShowPage((TabCtrl_GetCurSel(Item(IDW_TABS)) + Step + Count) % Count);
}

bool TFormSettings::Associated() const { return ListView_GetCheckState(Item(IDW_TYPES), 0) != 0; }

// Values set by hand need not match a preset, so the preset box is emptied.
void TFormSettings::ComboBoxSettingChange() { Select(Item(IDW_PRESET), -1); }

void TFormSettings::ComboBoxPresetChange()
{
    const int Index = Selected(Item(IDW_PRESET));
    if (Index < 0)
        return;
    // FormShow adds the presets in array order, so the index fits both; a sorted box would break
    // this.
    const TPreset& Preset = Presets[Index];
    Select(Item(IDW_SIZE), SizeIndex(TSettingsByte(Preset.SettingsByte)));
    Select(Item(IDW_ORDER), OrderIndex(TSettingsByte(Preset.SettingsByte)));
    Select(Item(IDW_MATCH), MatchIndex(Preset.ShortestMatch));
}

// Stores the compression settings first, then the association. The two are independent: a failure
// in the second does not undo the first.
void TFormSettings::ButtonOKClick()
{
    if (!IsArchive) {
        // The old values are kept for comparison, so an OK without changes writes no file.
        const std::int32_t Settings = Config->SettingsByte, Match = Config->ShortestMatch;
        // The inverse of SizeIndex and OrderIndex: were the smallest size 4 MB, index 4 would give
        // 4 << 4 = 64 MB. Each box must have a selection here, as -1 is no valid shift.
        Config->SettingsByte = TSettingsByte::FromMemoryAndOrder(MemoryMbRange.Min << Selected(Item(IDW_SIZE)),
                                                                 OrderRange.Min + Selected(Item(IDW_ORDER)))
                                   .Byte();
        Config->ShortestMatch = ShortestMatchRange.Min + Selected(Item(IDW_MATCH));
        // Saved now, so that the headless tool uses them at once; they stay in force for this
        // window even when the file cannot be written, and the user is told so.
        if ((Config->SettingsByte != Settings || Config->ShortestMatch != Match) && !Config->FileName.empty()) {
            // Cleared so that a failure that sets no errno does not report an older error; zero
            // leaves the reason out of the message.
            errno = 0;
            if (!Config->Save()) {
                const int Error = errno;
                TBox Box;
                Box.Title = L"Error";
                Box.Text = L"The settings could not be saved.";
                Box.Detail = L"Cannot write " + Shown(Config->FileName) +
                             (Error != 0 ? L": " + ErrorText(Error) : std::wstring()) +
                             L"\nThey are used until the program ends.";
                RunBox(Dialog, Box);
            }
        }
    }
    // The registry is written only when the box differs from its state at opening.
    if (Associated() != AssociatedAtShow) {
        const TRegistryAssociation Association(ExecutablePath);
        std::string Error;
        if (!(Associated() ? Association.Associate(Error) : Association.Dissociate(Error))) {
            // The settings above stay stored; a second OK tries the association again.
            TBox Box;
            Box.Title = L"Error";
            Box.Text = Wide(Error);
            RunBox(Dialog, Box);
            // Result is still zero, so Execute's loop goes on and the dialog stays open.
            return;
        }
        AssociatedAtShow = Associated();
    }
    Result = IDOK;
}

} // namespace vorkal
