/*
 * Shows a modal dialog that paints itself: a picture from the program's resources on black, with
 * the version line below it. Execute keeps GDI+ running around the dialog, since Paint decodes the
 * picture afresh at each WM_PAINT. Sizes are kept at 96 dpi and scaled to the dialog's density
 * where they are used, so a move to another monitor needs just a new frame and a repaint.
 */
#include "win/FormAbout.h"
#include "win/Dpi.h"
#include "win/Resource.h"
#include "win/Text.h"
#include "win/Version.h"

#include <objidl.h>
#include <propidl.h>

#include <gdiplus.h>
#include <shlwapi.h>

#include <memory>
#include <string>

namespace vorkal {

namespace {

constexpr int ImageWidth = 320, ImageHeight = 240, TextHeight = 24, Margin = 6;

// The picture made for the window's pixel density: the double one from 1.5 times on.
std::unique_ptr<Gdiplus::Bitmap> Picture(HWND Window)
{
    const int Id = DpiOf(Window) >= 144 ? IDR_ABOUT2X_PNG : IDR_ABOUT_PNG;
    HRSRC Resource = FindResourceW(nullptr, MAKEINTRESOURCEW(Id), MAKEINTRESOURCEW(10)); // RT_RCDATA
    HGLOBAL Data = Resource ? LoadResource(nullptr, Resource) : nullptr;
    if (Data == nullptr)
        return nullptr;
    IStream* Stream =
        SHCreateMemStream(static_cast<const BYTE*>(LockResource(Data)), SizeofResource(nullptr, Resource));
    if (Stream == nullptr)
        return nullptr;
    // The bitmap holds its own reference to the stream and may read from it later, so the Release
    // below gives up just this function's reference.
    std::unique_ptr<Gdiplus::Bitmap> Result(Gdiplus::Bitmap::FromStream(Stream));
    Stream->Release();
    return Result;
}

void Place(HWND Dialog)
{
    // The client area is 320 by 270 at 96 dpi: 240 of picture, 24 of text, 6 of margin.
    // AdjustWindowRectEx then moves the edges outwards, left and top below zero, which is why the
    // size is taken as a difference.
    RECT Frame{0, 0, Scaled(Dialog, ImageWidth), Scaled(Dialog, ImageHeight + TextHeight + Margin)};
    AdjustWindowRectEx(&Frame, DWORD(GetWindowLongPtrW(Dialog, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(Dialog, GWL_EXSTYLE)));
    RECT Owner;
    GetWindowRect(GetParent(Dialog) ? GetParent(Dialog) : GetDesktopWindow(), &Owner);
    const int Width = Frame.right - Frame.left, Height = Frame.bottom - Frame.top;
    SetWindowPos(Dialog, nullptr, (Owner.left + Owner.right - Width) / 2, (Owner.top + Owner.bottom - Height) / 2,
                 Width, Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Paint(HWND Dialog)
{
    PAINTSTRUCT Paint;
    HDC Dc = BeginPaint(Dialog, &Paint);
    RECT Client;
    GetClientRect(Dialog, &Client);
    FillRect(Dc, &Client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Image and Graphics end with this block, so GDI+ has let go of the device context before GDI
    // writes the text. Without a picture the black ground and the version still appear.
    if (const auto Image = Picture(Dialog)) {
        Gdiplus::Graphics Graphics(Dc);
        Graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        Graphics.DrawImage(Image.get(), 0, 0, Scaled(Dialog, ImageWidth), Scaled(Dialog, ImageHeight));
    }
    const std::wstring Version = L"Version " + Wide(VORKAL_VERSION);
    RECT Line{0, Scaled(Dialog, ImageHeight), Client.right, Scaled(Dialog, ImageHeight + TextHeight)};
    SetTextColor(Dc, RGB(255, 255, 255));
    SetBkMode(Dc, TRANSPARENT);
    HGDIOBJ Old = SelectObject(Dc, HGDIOBJ(SendMessageW(Dialog, WM_GETFONT, 0, 0)));
    DrawTextW(Dc, Version.c_str(), -1, &Line, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(Dc, Old);
    EndPaint(Dialog, &Paint);
}

INT_PTR CALLBACK AboutProc(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam)
{
    switch (Message) {
    case WM_INITDIALOG:
        Place(Dialog);
        return TRUE;
    case WM_DPICHANGED: {
        const RECT* Suggested = reinterpret_cast<const RECT*>(LParam);
        SetWindowPos(Dialog, nullptr, Suggested->left, Suggested->top, Suggested->right - Suggested->left,
                     Suggested->bottom - Suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // The whole client is drawn again, as the new density may call for the other picture.
        InvalidateRect(Dialog, nullptr, TRUE);
        return TRUE;
    }
    case WM_ERASEBKGND:
        return TRUE; // painted whole in WM_PAINT
    case WM_PAINT:
        Paint(Dialog);
        return TRUE;
    case WM_LBUTTONDOWN:
        EndDialog(Dialog, IDOK);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(WParam) == IDOK || LOWORD(WParam) == IDCANCEL)
            EndDialog(Dialog, LOWORD(WParam));
        return TRUE;
    }
    return FALSE;
}

} // namespace

void TFormAbout::Execute(HWND Owner)
{
    ULONG_PTR Token = 0;
    Gdiplus::GdiplusStartupInput Input;
    // When GDI+ does not start, the dialog is shown all the same and the shutdown is left out.
    const bool Started = Gdiplus::GdiplusStartup(&Token, &Input, nullptr) == Gdiplus::Ok;
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), Owner, AboutProc, 0);
    if (Started)
        Gdiplus::GdiplusShutdown(Token);
}

} // namespace vorkal
