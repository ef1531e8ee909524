#pragma once
#include "win/FormSettings.h"
#include "window/WindowController.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorkal {

// The main window in Win32: a view of TWindowController, which decides what it shows and does.
// Window messages become the controller's calls; its calls become the controls' changes.
class TFormMain : private TWindowView {
public:
    static constexpr const wchar_t* ClassName = L"VorkalFormMain";
    static constexpr UINT WM_DRAIN = WM_APP + 1; // the controller has news from a thread

    TFormMain();
    ~TFormMain() override;
    TFormMain(const TFormMain&) = delete;
    TFormMain& operator=(const TFormMain&) = delete;

    // Creates the window, hidden. False when the system refused.
    bool Create();
    // Arguments: the command line without the program name, as TWindowController::Start takes them.
    void Start(const std::vector<std::wstring>& Arguments);
    HWND Handle() const { return Window; }
    HACCEL Accelerators() const { return AcceleratorTable; }
    int ExitStatus() const { return Controller.ExitStatus(); }

private:
    // TWindowView
    void SetCaption(const std::string& Text) override;
    void ShowRow(const TRow& Row) override;
    void ClearRow() override;
    void FocusRow() override;
    void SetStatus(int Panel, const std::string& Text) override;
    void ShowProgress(bool Shown) override;
    void SetProgress(std::int64_t Value, std::int64_t Maximum) override;
    void EnableActions(const TActions& Actions) override;
    void ShowRecent(const std::vector<std::string>& Items) override;
    TAnswer Ask(const TMessage& Message) override;
    std::string ChooseFile(const TFileChoice& Choice) override;
    bool OpenWithProgram(const std::string& Path) override;
    void RunTimer(bool Running) override;
    void ShowBusy(bool Busy) override;
    void CloseLater() override;
    void Wake() override;
    std::string NumberText(std::int64_t Value) override;
    std::string DecimalPoint() override;
    std::string AbsolutePath(const std::string& Path) override;
    std::string CacheHome() override;

    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
    LRESULT Dispatch(UINT Message, WPARAM WParam, LPARAM LParam);
    void CreateWidgets();
    void Layout();
    void SizeColumns();
    void Command(int Id);
    void SaveGeometry() const;
    void DropFiles(HDROP Drop);
    int Scaled(int Pixels) const;

    HWND Window = nullptr, ToolBar = nullptr, ListView = nullptr, ProgressBar = nullptr, StopButton = nullptr,
         StatusBar = nullptr;
    HMENU Menu = nullptr, MenuRecent = nullptr, PopupMenu = nullptr;
    HACCEL AcceleratorTable = nullptr;
    HIMAGELIST TypeIcons = nullptr;
    HFONT Font = nullptr;
    TFormSettings FormSettings;
    std::wstring StatusText[3];
    TWindowController Controller;
};

} // namespace vorkal
