#include "win/Box.h"

#include <commctrl.h>

#include <algorithm>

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

// Pixels of Text's widest line in the device context's font.
int WidestLine(HDC Dc, const std::wstring& Text)
{
    int Widest = 0;
    for (std::size_t Start = 0; Start <= Text.size();) {
        const std::size_t End = std::min(Text.find(L'\n', Start), Text.size());
        SIZE Size{};
        if (GetTextExtentPoint32W(Dc, Text.c_str() + Start, int(End - Start), &Size))
            Widest = std::max<int>(Widest, Size.cx);
        Start = End + 1;
    }
    return Widest;
}

// The box's width in dialog units for its widest line, within two thirds of the work area,
// and never narrower than a usual box: a path below the headline is not broken mid-word.
// 0 (the dialog's own width) when the system does not tell its fonts.
UINT WidthFor(const std::wstring& Headline, const std::wstring& Content)
{
    constexpr int Narrowest = 180; // dialog units
    NONCLIENTMETRICSW Metrics{};
    Metrics.cbSize = sizeof Metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof Metrics, &Metrics, 0))
        return 0;
    HFONT Font = CreateFontIndirectW(&Metrics.lfMessageFont);
    HDC Dc = GetDC(nullptr);
    if (!Font || !Dc) {
        if (Dc)
            ReleaseDC(nullptr, Dc);
        if (Font)
            DeleteObject(Font);
        return 0;
    }
    const HGDIOBJ Old = SelectObject(Dc, Font);
    // The headline is set in a font about a third larger than the content's.
    const int Text = std::max(WidestLine(Dc, Headline) * 4 / 3, WidestLine(Dc, Content));
    // A dialog unit is a quarter of the font's mean letter width.
    SIZE Letters{};
    GetTextExtentPoint32W(Dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &Letters);
    const int Dpi = GetDeviceCaps(Dc, LOGPIXELSX);
    SelectObject(Dc, Old);
    ReleaseDC(nullptr, Dc);
    DeleteObject(Font);
    const int BaseX = std::max<int>((Letters.cx / 26 + 1) / 2, 1);
    RECT Work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &Work, 0);
    // The icon and the margins beside the text take about 72 pixels at 96 dpi.
    const int Pixels = std::min(Text + MulDiv(72, Dpi, 96), int(Work.right - Work.left) * 2 / 3);
    return UINT(std::max(MulDiv(Pixels, 4, BaseX), Narrowest));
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
    Config.cxWidth = WidthFor(Box.Text, Countdown.Content);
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
