#pragma once
#include "job/ContentCheck.h"
#include "job/FileJob.h"
#include "settings/Config.h"
#include "settings/RecentFiles.h"
#include "win/FormSettings.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorkal {

struct TBox;

// The main window: one file at a time, listed as one row; Save as compresses it into a
// container or restores the file a container holds, on the worker's thread, with progress,
// speed and running time; closing the window during a job asks before cancelling it.
// All of it runs on the window's thread; the worker only adds to the job's Progress and posts
// WM_JOBDONE when it ends.
class TFormMain {
public:
    static constexpr const wchar_t* ClassName = L"VorkalFormMain";
    static constexpr UINT WM_JOBDONE = WM_APP + 1;
    static constexpr UINT WM_CHECKDONE = WM_APP + 2;

    TFormMain();
    ~TFormMain();
    TFormMain(const TFormMain&) = delete;
    TFormMain& operator=(const TFormMain&) = delete;

    // Creates the window, hidden. False when the system refused.
    bool Create();
    // Arguments: the command line without the program name. "-process" [preset switch] FILE
    // processes FILE unattended and closes the window; any failure there, or a cancel, closes
    // the window too; a restore there never replaces a file. Nobody may be there to read a message: each also goes to
    // standard error, and its box closes by itself.
    void Start(const std::vector<std::wstring>& Arguments);
    HWND Handle() const { return Window; }
    HACCEL Accelerators() const { return AcceleratorTable; }
    // The program's exit status once the window has closed: 1 when an unattended run failed
    // or was cancelled.
    int ExitStatus() const { return UnattendedFailed ? 1 : 0; }

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
    LRESULT Dispatch(UINT Message, WPARAM WParam, LPARAM LParam);
    void CreateWidgets();
    void Layout();
    void SizeColumns();
    void UpdateActions();
    void SetCaption(const std::wstring& Text);
    void SetStatus(int Panel, const std::wstring& Text);
    void Command(int Id);
    void TimerTimer();
    bool OpenFile(const std::wstring& Path); // true = failed, as every operation here; refused during a job
    // Replace: whether a file under OutputPath may be replaced.
    bool StartJobTo(const std::wstring& OutputPath, bool Replace);
    // Runs Start, which starts a thread. When the system has none to give (std::thread throws),
    // runs Undo and says so: an unattended run then ends as failed. True = failed.
    bool StartThread(const std::function<void()>& Start, const std::function<void()>& Undo);
    void JobDone();
    // Opens the listed file with its program. A container's file is taken from beside the
    // container only when it holds the container's content (checked on a thread, with
    // progress; closing the window stops it); otherwise it is restored into a private folder
    // first.
    void ViewFile();
    void CheckDone();
    void StopCheck();
    void CloseFile();
    void SaveGeometry() const;
    bool CloseQuery(); // true when the window may close
    void CancelJob();
    int RunBox(const TBox& Box, const std::wstring& Line);
    void ShowError(const std::wstring& Text, const std::wstring& Detail = {}, const std::wstring& Line = {});
    void ShowStatus(TFileStatus Status, const std::string& Path);
    bool OfferCompression(const std::wstring& Path);
    void OpenWith(const std::wstring& Path);
    void FocusRow();
    void MenuItemOpenClick();
    void MenuItemSaveClick();
    void UpdateRecentMenu();
    void DropFiles(HDROP Drop);
    bool Busy() const { return JobRunning || Checking; }
    std::int64_t JobMs() const;
    void SetProgress(std::int64_t Value);
    int Scaled(int Pixels) const;

    HWND Window = nullptr, ToolBar = nullptr, ListView = nullptr, ProgressBar = nullptr, StatusBar = nullptr;
    HMENU Menu = nullptr, MenuRecent = nullptr, PopupMenu = nullptr;
    HACCEL AcceleratorTable = nullptr;
    HIMAGELIST TypeIcons = nullptr;
    HFONT Font = nullptr;
    TFormSettings FormSettings;

    TFileJob File; // the open file and, during a job, its worker
    TConfig Config;
    TRecentFiles Recent;
    bool FileOpen = false;
    bool JobRunning = false, ViewAfter = false, ProcessMode = false, UnattendedFailed = false;
    bool Asking = false; // the close question is open: the end of the job waits for it
    bool DoneWhileAsking = false;
    bool ProgressSeen = false; // the model is prepared: a second of the job brought 1 KiB or more
    bool Checking = false;     // View is checking the file beside the container
    bool Minimized = false;
    TContentCheck Check;
    std::int64_t ProgressMax = 1;             // the bar's end: the size of the file the job reads
    std::int64_t Done = 0;                    // bytes the job has handled, as the timer has taken them
    std::int64_t SpeedFromMs = -1;            // job time of the first tick with bytes: the speed counts from it
    std::int64_t SpeedFromBytes = 0;          // Done at that tick
    using TClock = std::chrono::steady_clock; // monotonic: a job across midnight keeps its true length
    TClock::time_point StartTime{}, LastTick{};
    std::int64_t QuestionMs = 0; // time the close question held the job, not part of its length
    std::wstring StatusText[3];
    std::wstring JobOutput;    // where the running job writes
    std::wstring ViewCopy;     // the last file restored into a private folder for View
    std::wstring OpenFileName; // the open file, as the open dialog remembers it
    std::wstring SaveFileName; // the proposed output, as the save dialog will offer it
    int SaveFilterIndex = 2;   // 1 the container filter, 2 all files
};

} // namespace vorkal
