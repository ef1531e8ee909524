#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace vorkal {

// A message box with the window's captions, icons and buttons. Text is the message, Detail
// the smaller line beneath it.
struct TBox {
    enum TIcon { Error, Warning, Question, Information };
    TIcon Icon = Error;
    std::wstring Title, Text, Detail;
    int CommonButtons = 1;                             // TDCBF_ flags; 1 is OK alone
    std::vector<std::pair<int, std::wstring>> Buttons; // more buttons: their id and text
    int Default = 0;                                   // the id of the default button; 0 the first
    int Seconds = 0;                                   // when above 0, the box counts down and closes by itself
};

// Shows Box modally over Owner: the id of the button chosen (IDCANCEL for Esc or the close
// box), 0 when it closed by itself.
int RunBox(HWND Owner, const TBox& Box);

} // namespace vorkal
