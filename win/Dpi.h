#pragma once
#include <windows.h>

namespace vorkal {

// The pixel density of Window's monitor, where the system tells it per window (Windows 10
// from 1607 on); the system's density before that. 96 is 100 %.
UINT DpiOf(HWND Window);
// Pixels at 96 dpi scaled to Window's density.
int Scaled(HWND Window, int Pixels);
// The system's message font at density Dpi; the caller deletes it.
HFONT MessageFont(UINT Dpi);

} // namespace vorkal
