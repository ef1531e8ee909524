#include "win/Box.h"

#include <commctrl.h>

namespace vorkal {

namespace {

struct TCountdown {
    const TBox* Box;
    int Left;
    bool TimedOut = false;
    std::wstring Content;
};

std::wstring CountdownText(const TBox& Box, int Left)
{
    return (Box.Detail.empty() ? std::wstring() : Box.Detail + L"\n\n") + L"This message closes in " +
           std::to_wstring(Left) + L" s.";
}

HRESULT CALLBACK BoxCallback(HWND Dialog, UINT Notification, WPARAM WParam, LPARAM, LONG_PTR Data)
{
    auto* Countdown = reinterpret_cast<TCountdown*>(Data);
    if (Notification != TDN_TIMER || Countdown == nullptr || Countdown->Box->Seconds <= 0)
        return S_OK;
    const int Left = Countdown->Box->Seconds - int(WParam / 1000);
    if (Left == Countdown->Left)
        return S_OK;
    Countdown->Left = Left;
    if (Left <= 0) {
        Countdown->TimedOut = true;
        PostMessageW(Dialog, WM_CLOSE, 0, 0);
        return S_OK;
    }
    Countdown->Content = CountdownText(*Countdown->Box, Left);
    SendMessageW(Dialog, TDM_SET_ELEMENT_TEXT, TDE_CONTENT, LPARAM(Countdown->Content.c_str()));
    return S_OK;
}

} // namespace

int RunBox(HWND Owner, const TBox& Box)
{
    TASKDIALOGCONFIG Config{};
    Config.cbSize = sizeof Config;
    Config.hwndParent = Owner;
    // Esc and the close box always work; for Yes and No they mean No.
    Config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    Config.dwCommonButtons = Box.CommonButtons;
    Config.pszWindowTitle = Box.Title.c_str();
    switch (Box.Icon) {
    case TBox::Error:
        Config.pszMainIcon = TD_ERROR_ICON;
        break;
    case TBox::Warning:
        Config.pszMainIcon = TD_WARNING_ICON;
        break;
    case TBox::Information:
        Config.pszMainIcon = TD_INFORMATION_ICON;
        break;
    case TBox::Question:
        Config.dwFlags |= TDF_USE_HICON_MAIN;
        Config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
        break;
    }
    Config.pszMainInstruction = Box.Text.c_str();
    TCountdown Countdown{&Box, Box.Seconds, false, {}};
    Countdown.Content = Box.Seconds > 0 ? CountdownText(Box, Box.Seconds) : Box.Detail;
    Config.pszContent = Countdown.Content.empty() ? nullptr : Countdown.Content.c_str();
    std::vector<TASKDIALOG_BUTTON> Buttons;
    for (const auto& [Id, Text] : Box.Buttons)
        Buttons.push_back({Id, Text.c_str()});
    Config.pButtons = Buttons.data();
    Config.cButtons = UINT(Buttons.size());
    Config.nDefaultButton = Box.Default;
    if (Box.Seconds > 0)
        Config.dwFlags |= TDF_CALLBACK_TIMER;
    Config.pfCallback = BoxCallback;
    Config.lpCallbackData = LONG_PTR(&Countdown);
    int Button = IDCANCEL;
    if (FAILED(TaskDialogIndirect(&Config, &Button, nullptr, nullptr)))
        return IDCANCEL;
    return Countdown.TimedOut ? 0 : Button;
}

} // namespace vorkal
