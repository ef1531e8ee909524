#pragma once
#include <windows.h>

namespace vorkal {

// The About box: the program's picture on black and its version beneath; a click or Esc
// closes it.
class TFormAbout {
public:
    static void Execute(HWND Owner);
};

} // namespace vorkal
