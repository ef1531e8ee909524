/*
 * Turns a window's pixel density into scaled lengths and a message font. The newer system calls
 * are looked up in user32.dll once, at their first use, and without them the screen's one density
 * stands in.
 */
#include "win/Dpi.h"

namespace vorkal {

namespace {

// Looked up at run time: the program also runs where these are missing.
template <typename TFunction>
TFunction UserFunction(const char* Name)
{
    return reinterpret_cast<TFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), Name)));
}

UINT SystemDpi()
{
    HDC Screen = GetDC(nullptr);
    const int Dpi = GetDeviceCaps(Screen, LOGPIXELSY);
    ReleaseDC(nullptr, Screen);
    return Dpi > 0 ? UINT(Dpi) : 96;
}

} // namespace

UINT DpiOf(HWND Window)
{
    static const auto ForWindow = UserFunction<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    const UINT Dpi = ForWindow != nullptr && Window != nullptr ? ForWindow(Window) : 0;
    return Dpi != 0 ? Dpi : SystemDpi();
}

// MulDiv rounds to the nearest pixel: 23 at 144 dpi is 34.5 and gives 35.
int Scaled(HWND Window, int Pixels) { return MulDiv(Pixels, int(DpiOf(Window)), 96); }

HFONT MessageFont(UINT Dpi)
{
    NONCLIENTMETRICSW Metrics{};
    Metrics.cbSize = sizeof Metrics;
    static const auto ForDpi = UserFunction<BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT)>("SystemParametersInfoForDpi");
    // The older call measures at the system's density, so its height is converted: -12 at 96 dpi
    // becomes -18 for 144.
    if (ForDpi != nullptr)
        ForDpi(SPI_GETNONCLIENTMETRICS, sizeof Metrics, &Metrics, 0, Dpi);
    else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof Metrics, &Metrics, 0))
        Metrics.lfMessageFont.lfHeight = MulDiv(Metrics.lfMessageFont.lfHeight, int(Dpi), int(SystemDpi()));
    return CreateFontIndirectW(&Metrics.lfMessageFont);
}

} // namespace vorkal
