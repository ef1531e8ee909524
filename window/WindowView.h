#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vorkal {

// What the window controller asks of a window, whatever toolkit draws it. Every text is UTF-8;
// every path is as the job layer takes it (bytes here, UTF-8 on Windows). All calls come on the
// window's own thread, but for Wake.

// The list's one row: Name, Size, Packed, Ratio, CRC32, as shown; IconName decides the type icon.
struct TRow {
    std::string Cells[5];
    std::string IconName;
};

// What can be used now. Drops and the row's View follow List; Stop is the menu item, Esc and the
// button beside the progress bar.
struct TActions {
    bool Open = false, Close = false, Save = false, Settings = false, Recent = false, List = false, Stop = false;
    friend bool operator==(const TActions&, const TActions&) = default;
};

enum class TAnswer { None, Ok, Cancel, Yes, No, Compress, OpenFolder };

// A message box. Buttons in their order; None as Default takes the first. Seconds above 0: the
// box counts down and closes by itself (None), as nobody may be there to answer.
struct TMessage {
    enum TKind { Error, Warning, Question };
    TKind Kind = Error;
    std::string Title, Text, Detail;
    std::vector<TAnswer> Buttons{TAnswer::Ok};
    TAnswer Default = TAnswer::None;
    int Seconds = 0;
};

// A file dialog as it opens: in Folder with Name chosen, the container filter (1) or all files
// (2), ".vkl" added to a name without an extension when Suffix is set.
struct TFileChoice {
    bool Save = false;
    std::string Folder, Name;
    int FilterIndex = 2;
    bool Suffix = false;
};

class TWindowView {
public:
    virtual ~TWindowView() = default;
    virtual void SetCaption(const std::string& Text) = 0;
    virtual void ShowRow(const TRow& Row) = 0;
    virtual void ClearRow() = 0;
    // The row selected and the list focused, so that the keys act on it.
    virtual void FocusRow() = 0;
    // Panels: 0 what the job does, 1 its speed, 2 its time.
    virtual void SetStatus(int Panel, const std::string& Text) = 0;
    virtual void ShowProgress(bool Shown) = 0;
    virtual void SetProgress(std::int64_t Value, std::int64_t Maximum) = 0;
    virtual void EnableActions(const TActions& Actions) = 0;
    // The Recent menu's items, their mnemonics and escaped ampersands included.
    virtual void ShowRecent(const std::vector<std::string>& Items) = 0;
    virtual TAnswer Ask(const TMessage& Message) = 0;
    // The file chosen, or nothing.
    virtual std::string ChooseFile(const TFileChoice& Choice) = 0;
    // Opens Path (a file or a folder) with the desktop's program for it; false when none did.
    virtual bool OpenWithProgram(const std::string& Path) = 0;
    // The one-second timer that calls TWindowController::Tick.
    virtual void RunTimer(bool Running) = 0;
    virtual void ShowBusy(bool Busy) = 0;
    // Closes the window soon, as its close box would (the controller's CloseQuery decides).
    virtual void CloseLater() = 0;
    // From any thread: the window's thread is to call TWindowController::Drain soon.
    virtual void Wake() = 0;
    // The user's digit grouping, decimal point; a path made absolute; where View restores to.
    virtual std::string NumberText(std::int64_t Value) = 0;
    virtual std::string DecimalPoint() = 0;
    virtual std::string AbsolutePath(const std::string& Path) = 0;
    virtual std::string CacheHome() = 0;
};

} // namespace vorkal
