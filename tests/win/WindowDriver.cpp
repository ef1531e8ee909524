// Drives a running vorkal.exe from outside, as a user would, for the window test:
//   WindowDriver shot-main FILE.png         waits for the main window, saves a picture of it
//   WindowDriver shot TITLE FILE.png        waits for a window of that title, saves a picture
//   WindowDriver command ID                 sends a menu command to the main window
//   WindowDriver wait-progress              waits until the progress bar has moved
//   WindowDriver close-main                 asks the main window to close
//   WindowDriver click TITLE ID             presses a button of a message box of that title
//   WindowDriver close TITLE                closes the window of that title
// Every wait ends at the first sign; the long limit only stops a test that hangs.
#include <windows.h>

#include <commctrl.h>
#include <objidl.h>
#include <propidl.h>

#include <gdiplus.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int LimitMs = 120000;

struct TSearch {
    const wchar_t* Class;
    const wchar_t* Title;
    HWND Found;
};

BOOL CALLBACK Match(HWND Window, LPARAM Data)
{
    auto* Search = reinterpret_cast<TSearch*>(Data);
    wchar_t Text[256] = L"";
    if (!IsWindowVisible(Window))
        return TRUE;
    if (Search->Class != nullptr && (!GetClassNameW(Window, Text, 256) || std::wcscmp(Text, Search->Class) != 0))
        return TRUE;
    if (Search->Title != nullptr && (!GetWindowTextW(Window, Text, 256) || std::wcscmp(Text, Search->Title) != 0))
        return TRUE;
    Search->Found = Window;
    return FALSE;
}

HWND WaitFor(const wchar_t* Class, const wchar_t* Title)
{
    for (int Waited = 0; Waited < LimitMs; Waited += 50) {
        TSearch Search{Class, Title, nullptr};
        EnumWindows(Match, LPARAM(&Search));
        if (Search.Found != nullptr)
            return Search.Found;
        Sleep(50);
    }
    std::fprintf(stderr, "WindowDriver: no window %ls %ls\n", Class ? Class : L"", Title ? Title : L"");
    std::exit(2);
}

HWND MainWindow() { return WaitFor(L"VorkalFormMain", nullptr); }

// The window as the screen shows it, once it has painted.
bool Shot(HWND Window, const wchar_t* Path)
{
    // The window paints between two of its own messages: an answered message means it has
    // handled the paint queued before it.
    DWORD_PTR Ignored;
    SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_NORMAL, LimitMs, &Ignored);
    SetForegroundWindow(Window);
    RedrawWindow(Window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_NORMAL, LimitMs, &Ignored);
    Sleep(300); // the X server shows what Wine drew
    RECT Frame;
    GetWindowRect(Window, &Frame);
    const int Width = Frame.right - Frame.left, Height = Frame.bottom - Frame.top;
    HDC Screen = GetDC(nullptr);
    HDC Memory = CreateCompatibleDC(Screen);
    HBITMAP Picture = CreateCompatibleBitmap(Screen, Width, Height);
    HGDIOBJ Old = SelectObject(Memory, Picture);
    BitBlt(Memory, 0, 0, Width, Height, Screen, Frame.left, Frame.top, SRCCOPY);
    SelectObject(Memory, Old);
    DeleteDC(Memory);
    ReleaseDC(nullptr, Screen);
    ULONG_PTR Token;
    Gdiplus::GdiplusStartupInput Input;
    Gdiplus::GdiplusStartup(&Token, &Input, nullptr);
    bool Saved;
    {
        Gdiplus::Bitmap Image(Picture, nullptr);
        const CLSID Png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
        Saved = Image.Save(Path, &Png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(Token);
    DeleteObject(Picture);
    return Saved;
}

HWND ChildOf(HWND Parent, const wchar_t* Class) { return FindWindowExW(Parent, nullptr, Class, nullptr); }

} // namespace

int wmain(int Count, wchar_t** Arguments)
{
    const std::wstring Verb = Count > 1 ? Arguments[1] : L"";
    if (Verb == L"shot-main" && Count == 3)
        return Shot(MainWindow(), Arguments[2]) ? 0 : 1;
    if (Verb == L"shot" && Count == 4)
        return Shot(WaitFor(nullptr, Arguments[2]), Arguments[3]) ? 0 : 1;
    if (Verb == L"command" && Count == 3)
        return PostMessageW(MainWindow(), WM_COMMAND, WPARAM(std::wcstol(Arguments[2], nullptr, 10)), 0) ? 0 : 1;
    if (Verb == L"close-main" && Count == 2)
        return PostMessageW(MainWindow(), WM_CLOSE, 0, 0) ? 0 : 1;
    if (Verb == L"close" && Count == 3)
        return PostMessageW(WaitFor(nullptr, Arguments[2]), WM_CLOSE, 0, 0) ? 0 : 1;
    if (Verb == L"click" && Count == 4) {
        // A message box's button: TDM_CLICK_BUTTON
        HWND Box = WaitFor(nullptr, Arguments[2]);
        return PostMessageW(Box, WM_USER + 102, WPARAM(std::wcstol(Arguments[3], nullptr, 10)), 0) ? 0 : 1;
    }
    if (Verb == L"wait-progress" && Count == 2) {
        HWND Bar = nullptr;
        for (int Waited = 0; Waited < LimitMs; Waited += 50) {
            Bar = ChildOf(MainWindow(), PROGRESS_CLASSW);
            if (Bar != nullptr && IsWindowVisible(Bar) && SendMessageW(Bar, PBM_GETPOS, 0, 0) > 0)
                return 0;
            Sleep(50);
        }
        std::fprintf(stderr, "WindowDriver: the progress bar never moved\n");
        return 2;
    }
    std::fprintf(stderr, "WindowDriver: unknown command\n");
    return 2;
}
