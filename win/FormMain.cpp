#include "win/FormMain.h"
#include "job/Names.h"
#include "platform/Files.h"
#include "platform/Folder.h"
#include "platform/OutputFile.h"
#include "platform/SafeRead.h"
#include "platform/UserFolders.h"
#include "platform/ViewFolder.h"
#include "process/Format.h"
#include "settings/JobTexts.h"
#include "win/Box.h"
#include "win/Dpi.h"
#include "win/FormAbout.h"
#include "win/Resource.h"
#include "win/Text.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace vorkal {

namespace {

constexpr UINT_PTR TimerId = 1;
constexpr int PanelWidth = 88; // the speed and the time, each

std::wstring ModulePath()
{
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD Length = GetModuleFileNameW(nullptr, Path.data(), DWORD(Path.size()));
        if (Length < Path.size()) {
            Path.resize(Length);
            return Path;
        }
        Path.resize(Path.size() * 2);
    }
}

std::wstring AbsolutePath(const std::wstring& Path)
{
    const DWORD Size = GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr);
    if (Size == 0)
        return Path;
    std::wstring Result(Size, L'\0');
    Result.resize(GetFullPathNameW(Path.c_str(), Size, Result.data(), nullptr));
    return Result;
}

std::wstring Text(const std::string& Utf8Text) { return Wide(Utf8Text); }

// Where View restores a container's file: the user's local application data, which no other
// user reads and which roams nowhere.
std::string CacheHome()
{
    PWSTR Known = nullptr;
    std::string Folder;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &Known) == S_OK)
        Folder = Utf8(Known);
    CoTaskMemFree(Known);
    return Folder;
}

// The window's size and place between runs, beside the settings file (whose three bytes stay
// as they are); empty when there is no settings folder.
std::string GeometryPath()
{
    const std::string Folder = SettingsFolder();
    return Folder.empty() ? std::string() : Folder + "\\window";
}

// The menu items' status tips, as the status bar shows them while the menu is open.
const wchar_t* StatusTip(int Id)
{
    switch (Id) {
    case ID_OPEN:
        return L"Open a file or a container";
    case ID_CLOSE:
        return L"Close the open file";
    case ID_SAVE:
        return L"Compress or restore the open file";
    case ID_EXIT:
        return L"Leave the program";
    case ID_SETTINGS:
        return L"Change the settings";
    case ID_ABOUT:
        return L"About the program";
    case ID_VIEW:
        return L"Open the file with its program";
    }
    return L"";
}

// The filters of the file dialogs, "VORKAL file (*.vkl)" first.
const wchar_t Filter[] = L"VORKAL file (*.vkl)\0*.vkl\0All files (*.*)\0*.*\0";

} // namespace

TFormMain::TFormMain() : FormSettings(Utf8(ModulePath())) {}

TFormMain::~TFormMain()
{
    // A worker still running here (the window destroyed without closing) must not outlive it.
    File.Close();
    if (TypeIcons != nullptr)
        ImageList_Destroy(TypeIcons);
    if (Font != nullptr)
        DeleteObject(Font);
}

int TFormMain::Scaled(int Pixels) const { return vorkal::Scaled(Window, Pixels); }

bool TFormMain::Create()
{
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = WindowProc;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hIcon = LoadIconW(Class.hInstance, MAKEINTRESOURCEW(IDI_VORKAL));
    Class.hIconSm = static_cast<HICON>(LoadImageW(Class.hInstance, MAKEINTRESOURCEW(IDI_VORKAL), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    Class.lpszClassName = ClassName;
    RegisterClassExW(&Class);
    Menu = LoadMenuW(Class.hInstance, MAKEINTRESOURCEW(IDR_MENU));
    AcceleratorTable = LoadAcceleratorsW(Class.hInstance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
    PopupMenu = LoadMenuW(Class.hInstance, MAKEINTRESOURCEW(IDR_POPUP));
    MenuRecent = GetSubMenu(GetSubMenu(Menu, 0), 2);
    Window = CreateWindowExW(WS_EX_ACCEPTFILES, ClassName, L"VORKAL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, Menu, Class.hInstance, this);
    if (Window == nullptr)
        return false;
    CreateWidgets();
    // Written back only when this window changes the settings: another window may have
    // saved its own since this one read them.
    Config.Load(TConfig::DefaultPath());
    Recent.Load(TRecentFiles::DefaultPath());
    UpdateRecentMenu();
    RemoveViewFolders(CacheHome(), std::time(nullptr) - 86400);
    SetCaption(L"VORKAL");
    UpdateActions();
    // The place the user left, while a monitor still shows it.
    std::string Bytes;
    RECT Place;
    if (!GeometryPath().empty() && ReadRegularFile(GeometryPath(), sizeof Place, Bytes) == TReadStatus::Ok &&
        Bytes.size() == sizeof Place) {
        std::memcpy(&Place, Bytes.data(), sizeof Place);
        if (Place.right - Place.left >= Scaled(320) && Place.bottom - Place.top >= Scaled(200) &&
            MonitorFromRect(&Place, MONITOR_DEFAULTTONULL) != nullptr)
            SetWindowPos(Window, nullptr, Place.left, Place.top, Place.right - Place.left, Place.bottom - Place.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return true;
}

void TFormMain::SaveGeometry() const
{
    WINDOWPLACEMENT Placement{};
    Placement.length = sizeof Placement;
    const std::string Path = GeometryPath();
    std::string Ignored;
    if (Path.empty() || !GetWindowPlacement(Window, &Placement) || !MakeFolders(FolderPart(Path), 0700, Ignored))
        return;
    TOutputFile Out;
    const RECT& Place = Placement.rcNormalPosition;
    if (Out.Create(Path) && std::fwrite(&Place, sizeof Place, 1, Out.Handle()) == 1)
        Out.Commit(true);
}

void TFormMain::Start(const std::vector<std::wstring>& Arguments)
{
    // Arguments are compared exactly. "-process" alone names a file "-process", which fails.
    if (!Arguments.empty() && Arguments.front() == L"-process") {
        if (Config.ApplyPresetSwitch(Utf8(Arguments.size() > 1 ? Arguments[1] : std::wstring())))
            Config.Save(); // a preset chosen so is kept, as the dialog's would be
        ProcessMode = true;
        // A compression's output is named after the user's own file and replaced as asked; a
        // restore's is named by whoever made the container, and is never put over a file.
        if (!OpenFile(Arguments.back()))
            StartJobTo(SaveFileName, !File.IsArchive);
    } else if (!Arguments.empty()) {
        OpenFile(Arguments.front());
    }
}

void TFormMain::CreateWidgets()
{
    const HINSTANCE Instance = GetModuleHandleW(nullptr);
    Font = MessageFont(DpiOf(Window));

    // The tool bar sends the menu's commands: a button is disabled whenever its item is.
    ToolBar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                              WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_TOP, 0, 0, 0, 0, Window,
                              nullptr, Instance, nullptr);
    SendMessageW(ToolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(ToolBar, TB_LOADIMAGES, IDB_STD_LARGE_COLOR, LPARAM(HINST_COMMCTRL));
    TBBUTTON Buttons[] = {
        {STD_FILEOPEN, ID_OPEN, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
        {STD_FILESAVE, ID_SAVE, 0, BTNS_BUTTON, {}, 0, 0},
        {0, 0, 0, BTNS_SEP, {}, 0, 0},
        {STD_PROPERTIES, ID_SETTINGS, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
    };
    SendMessageW(ToolBar, TB_ADDBUTTONSW, std::size(Buttons), LPARAM(Buttons));
    SendMessageW(ToolBar, TB_SETBUTTONSIZE, 0, MAKELPARAM(Scaled(32), Scaled(32)));
    SendMessageW(ToolBar, TB_AUTOSIZE, 0, 0);
    if (HWND Tips = HWND(SendMessageW(ToolBar, TB_GETTOOLTIPS, 0, 0)))
        SendMessageW(Tips, TTM_SETDELAYTIME, TTDT_AUTOPOP, 8000);

    ListView = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                                   LVS_NOSORTHEADER,
                               0, 0, 0, 0, Window, nullptr, Instance, nullptr);
    ListView_SetExtendedListViewStyle(ListView, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER);
    SendMessageW(ListView, WM_SETFONT, WPARAM(Font), TRUE);
    TypeIcons =
        ImageList_Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), ILC_COLOR32 | ILC_MASK, 1, 1);
    ListView_SetImageList(ListView, TypeIcons, LVSIL_SMALL);
    const wchar_t* Titles[5] = {L"Name", L"Size", L"Packed", L"Ratio", L"CRC32"};
    for (int Column = 0; Column < 5; ++Column) {
        LVCOLUMNW Item{};
        Item.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
        Item.fmt = Column == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT;
        Item.pszText = const_cast<wchar_t*>(Titles[Column]);
        Item.cx = 100;
        ListView_InsertColumn(ListView, Column, &Item);
    }

    ProgressBar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, Window, nullptr,
                                  Instance, nullptr);
    StatusBar = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                                Window, nullptr, Instance, nullptr);
    SendMessageW(StatusBar, WM_SETFONT, WPARAM(Font), TRUE);

    SizeColumns();
    // Wide enough at first for a name of 30 characters beside every figure.
    int Width = int(SendMessageW(ListView, LVM_GETSTRINGWIDTHW, 0, LPARAM(std::wstring(30, L'n').c_str()))) +
                Scaled(16 + 24 + 24);
    for (int Column = 1; Column < 5; ++Column)
        Width += ListView_GetColumnWidth(ListView, Column);
    RECT Frame{0, 0, std::max(Scaled(480), Width), Scaled(340)};
    AdjustWindowRectEx(&Frame, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_ACCEPTFILES);
    RECT Bar;
    GetWindowRect(ToolBar, &Bar);
    const int Bars = Bar.bottom - Bar.top;
    GetWindowRect(StatusBar, &Bar);
    SetWindowPos(Window, nullptr, 0, 0, Frame.right - Frame.left,
                 Frame.bottom - Frame.top + Bars + (Bar.bottom - Bar.top), SWP_NOMOVE | SWP_NOZORDER);
}

// The figures fit the largest the format allows in the font in use; Name takes the rest.
void TFormMain::SizeColumns()
{
    const std::wstring Widest[5] = {
        {}, NumberText(INT32_MAX), NumberText(INT32_MAX), L"9999" + DecimalPoint() + L"99%", L"DDDDDDDD"};
    const wchar_t* Titles[5] = {L"Name", L"Size", L"Packed", L"Ratio", L"CRC32"};
    for (int Column = 1; Column < 5; ++Column) {
        const int Text = std::max(int(SendMessageW(ListView, LVM_GETSTRINGWIDTHW, 0, LPARAM(Widest[Column].c_str()))),
                                  int(SendMessageW(ListView, LVM_GETSTRINGWIDTHW, 0, LPARAM(Titles[Column]))));
        ListView_SetColumnWidth(ListView, Column, std::max(Column <= 2 ? Scaled(88) : 0, Text + Scaled(20)));
    }
}

void TFormMain::Layout()
{
    RECT Client;
    GetClientRect(Window, &Client);
    SendMessageW(ToolBar, TB_AUTOSIZE, 0, 0);
    SendMessageW(StatusBar, WM_SIZE, 0, 0);
    RECT Bar;
    GetWindowRect(ToolBar, &Bar);
    const int Top = Bar.bottom - Bar.top;
    GetWindowRect(StatusBar, &Bar);
    int Bottom = Client.bottom - (Bar.bottom - Bar.top);
    if (IsWindowVisible(ProgressBar)) {
        Bottom -= Scaled(17);
        MoveWindow(ProgressBar, 0, Bottom, Client.right, Scaled(17), TRUE);
    }
    MoveWindow(ListView, 0, Top, Client.right, std::max(Bottom - Top, 0), TRUE);
    // Name takes what the figures leave.
    int Figures = 0;
    for (int Column = 1; Column < 5; ++Column)
        Figures += ListView_GetColumnWidth(ListView, Column);
    RECT Inner;
    GetClientRect(ListView, &Inner);
    ListView_SetColumnWidth(ListView, 0, std::max(int(Inner.right) - Figures, Scaled(88)));
    // The first panel takes the room the other two leave, as long as it keeps some.
    const int First = std::max(int(Client.right) - Scaled(180), Scaled(PanelWidth));
    const int Parts[3] = {First, First + Scaled(PanelWidth), -1};
    SendMessageW(StatusBar, SB_SETPARTS, 3, LPARAM(Parts));
    for (int Panel = 0; Panel < 3; ++Panel)
        SendMessageW(StatusBar, SB_SETTEXTW, Panel, LPARAM(StatusText[Panel].c_str()));
}

// The one place that decides what can be used, from the window's state.
void TFormMain::UpdateActions()
{
    const bool Idle = !Busy();
    auto Enable = [this](int Id, bool On) {
        EnableMenuItem(Menu, Id, MF_BYCOMMAND | (On ? MF_ENABLED : MF_GRAYED));
        SendMessageW(ToolBar, TB_ENABLEBUTTON, Id, On);
    };
    Enable(ID_OPEN, Idle);
    Enable(ID_CLOSE, Idle && FileOpen);
    Enable(ID_SAVE, Idle && FileOpen);
    Enable(ID_SETTINGS, Idle);
    EnableMenuItem(GetSubMenu(Menu, 0), 2, MF_BYPOSITION | (Idle && !Recent.Files.empty() ? MF_ENABLED : MF_GRAYED));
    DrawMenuBar(Window);
    EnableWindow(ListView, Idle);
    DragAcceptFiles(Window, Idle);
}

void TFormMain::SetCaption(const std::wstring& Caption) { SetWindowTextW(Window, Caption.c_str()); }

void TFormMain::SetStatus(int Panel, const std::wstring& Status)
{
    StatusText[Panel] = Status;
    SendMessageW(StatusBar, SB_SETTEXTW, Panel, LPARAM(Status.c_str()));
}

void TFormMain::SetProgress(std::int64_t Value)
{
    SendMessageW(ProgressBar, PBM_SETPOS, WPARAM(std::min(Value, ProgressMax)), 0);
}

// Every message box of the window runs here. Unattended, nobody may be there to answer: the
// message also goes to standard error as "vorkal: Line", and the box closes by itself after a
// countdown.
int TFormMain::RunBox(const TBox& Given, const std::wstring& Line)
{
    if (!ProcessMode)
        return vorkal::RunBox(Window, Given);
    std::wstring OneLine = Line;
    std::replace(OneLine.begin(), OneLine.end(), L'\n', L' ');
    std::fprintf(stderr, "vorkal: %s\n", Utf8(OneLine).c_str());
    std::fflush(stderr);
    TBox Box = Given;
    Box.Seconds = 60;
    return vorkal::RunBox(Window, Box);
}

// Every failure comes here. An unattended run then ends with status 1, once the message has
// been seen or has closed by itself.
void TFormMain::ShowError(const std::wstring& Message, const std::wstring& Detail, const std::wstring& Line)
{
    TBox Box;
    Box.Title = L"Error";
    Box.Text = Message;
    Box.Detail = Detail;
    RunBox(Box, Line.empty() ? (Detail.empty() ? Message : Message + L": " + Detail) : Line);
    if (ProcessMode) {
        UnattendedFailed = true;
        PostMessageW(Window, WM_CLOSE, 0, 0);
    }
}

bool TFormMain::StartThread(const std::function<void()>& Start, const std::function<void()>& Undo)
{
    try {
        Start();
        return false;
    } catch (const std::system_error& Refused) {
        Undo();
        ShowError(L"Cannot start a thread", ErrorText(Refused.code().value()));
        return true;
    }
}

// A file's failure, named as the job names it.
void TFormMain::ShowStatus(TFileStatus Status, const std::string& Path)
{
    // The job's own text: it names the size and the folder where a status has them.
    std::wstring Message = Text(PrintableName(File.Message(Status)));
    if (Status == TFileStatus::SameFile)
        Message = L"The output cannot replace the file being read.\nChoose another name.";
    std::wstring Detail, Line = Shown(Path) + L": " + Message;
    if (IsSystemError(Status) && File.ErrorCode() != 0) {
        const std::wstring Reason = ErrorText(File.ErrorCode());
        Detail = Text(FailureVerb(Status)) + L" " + Shown(Path) + L": " + Reason;
        Line += L": " + Reason;
    }
    ShowError(Message, Detail, Line);
}

// A file named like a container that is none may be a file the user wants compressed: the
// refusal offers that. True when the user takes the offer.
bool TFormMain::OfferCompression(const std::wstring& Path)
{
    constexpr int Compress = 100;
    TBox Box;
    Box.Title = L"Error";
    Box.Text = Text(File.Message(TFileStatus::OldFormat)) +
               L"\n\nIf this file is not a VORKAL container, it can be compressed.";
    Box.Detail = Shown(Utf8(Path));
    Box.CommonButtons = TDCBF_CANCEL_BUTTON;
    Box.Buttons = {{Compress, L"&Compress"}};
    Box.Default = IDCANCEL;
    return RunBox(Box, Box.Detail + L": " + Box.Text) == Compress;
}

// Opens Path with its program; when there is none, says so and where the file is.
void TFormMain::OpenWith(const std::wstring& Path)
{
    if (INT_PTR(ShellExecuteW(Window, nullptr, Path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32)
        return;
    constexpr int Folder = 100;
    TBox Box;
    Box.Title = L"Error";
    Box.Text = L"Cannot view file\nNo program is set to open files of this type. The file is here:";
    Box.Detail = Shown(Utf8(Path));
    Box.Buttons = {{Folder, L"Open &folder"}};
    Box.Default = IDOK;
    if (RunBox(Box, Box.Detail + L": no program is set to open files of this type") == Folder)
        ShellExecuteW(Window, nullptr, FolderPart(Path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// After a job or a check the list was disabled and lost the focus: the keys act on the row again.
void TFormMain::FocusRow()
{
    if (ListView_GetItemCount(ListView) > 0)
        ListView_SetItemState(ListView, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    SetFocus(ListView);
}

bool TFormMain::OpenFile(const std::wstring& GivenPath)
{
    // The open file belongs to the worker until the job ends.
    if (Busy())
        return true;
    // Absolute, as the shell must get it when the file is viewed.
    const std::wstring Path = AbsolutePath(GivenPath);
    const std::string Bytes = Utf8(Path);
    CloseFile();
    TFileStatus Status = File.Open(Bytes);
    if (Status == TFileStatus::OldFormat && !ProcessMode) {
        if (!OfferCompression(Path)) {
            CloseFile();
            return true;
        }
        Status = File.Open(Bytes, false);
    }
    if (Status != TFileStatus::Ok) {
        CloseFile();
        ShowStatus(Status, Bytes);
        return true;
    }
    OpenFileName = Path;
    Recent.Add(Bytes);
    UpdateRecentMenu();
    SaveFileName = Text(File.DefaultOutputPath());
    if (!File.IsArchive) // as a restore names its file: nothing in the name can hide its end
        SaveFileName = FolderPart(SaveFileName) + L"\\" + Text(WithoutControls(Utf8(FileNamePart(SaveFileName))));
    // Never the input itself: a container that holds its own name, a plain file named "*.vkl".
    if (SameFile(Utf8(SaveFileName), Bytes))
        SaveFileName = File.IsArchive ? Text(RestoredVariant(Utf8(SaveFileName))) : Path + L".vkl";
    std::wstring Cells[5];
    std::wstring RowName = FileNamePart(Path);
    if (File.IsArchive) {
        SaveFilterIndex = 2;
        SetCaption(Shown(Utf8(FileNamePart(Path))) + L" - VORKAL");
        const THeader& H = File.Header;
        Cells[2] = NumberText(H.PackedSize);
        if (H.OriginalSize > 0) {
            std::wstring Ratio = Text(RatioPercent(H.PackedSize, H.OriginalSize));
            Ratio.replace(Ratio.find(L'.'), 1, DecimalPoint());
            Cells[3] = Ratio + L"%";
        }
        wchar_t Crc[16];
        std::swprintf(Crc, 16, L"%08X", unsigned(H.StoredCrc));
        Cells[4] = Crc;
        // The stored name as it is, escaped; when the restore cannot use it (only dots and
        // spaces), the name the file is restored under.
        const std::string Stored = H.Name.substr(H.Name.find_last_of("/\\") + 1);
        RowName = Stored.find_first_not_of(". ") != std::string::npos ? Text(StoredNameUtf8(Stored))
                                                                      : FileNamePart(SaveFileName);
    } else {
        if (File.Warning != TClassifyResult::Ok) {
            TBox Box;
            Box.Icon = TBox::Warning;
            Box.Title = L"Warning";
            Box.Text = Text(ClassifyMessage(File.Warning));
            RunBox(Box, Shown(Bytes) + L": " + Box.Text);
        }
        SaveFilterIndex = 1;
        SetCaption(Shown(Utf8(FileNamePart(SaveFileName))) + L"* - VORKAL");
    }
    Cells[0] = Shown(Utf8(RowName));
    Cells[1] = NumberText(File.Job.OriginalSize);
    // The icon the shell shows for files of this name; the name alone decides, the file is
    // not read.
    ImageList_RemoveAll(TypeIcons);
    SHFILEINFOW Info{};
    const std::wstring IconName = FileNamePart(File.IsArchive ? SaveFileName : Path);
    if (SHGetFileInfoW(IconName.c_str(), FILE_ATTRIBUTE_NORMAL, &Info, sizeof Info,
                       SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) != 0 &&
        Info.hIcon != nullptr) {
        ImageList_AddIcon(TypeIcons, Info.hIcon);
        DestroyIcon(Info.hIcon);
    }
    LVITEMW Row{};
    Row.mask = LVIF_TEXT | LVIF_IMAGE;
    Row.pszText = Cells[0].data();
    Row.iImage = ImageList_GetImageCount(TypeIcons) > 0 ? 0 : I_IMAGENONE;
    ListView_InsertItem(ListView, &Row);
    for (int Column = 1; Column < 5; ++Column)
        ListView_SetItemText(ListView, 0, Column, Cells[Column].data());
    ProgressMax = std::max<std::int64_t>(File.Job.OriginalSize, 1);
    SendMessageW(ProgressBar, PBM_SETRANGE32, 0, LPARAM(ProgressMax));
    FileOpen = true;
    UpdateActions();
    return false;
}

bool TFormMain::StartJobTo(const std::wstring& OutputPath, bool Replace)
{
    // The output appears only once it is complete.
    const TFileStatus Status = File.Prepare(Utf8(OutputPath), Replace, Config.SettingsByte, Config.ShortestMatch);
    if (Status != TFileStatus::Ok) {
        ShowStatus(Status, Utf8(OutputPath)); // the open file stays open, untouched
        return true;
    }
    File.Job.Progress = 0;
    // Without its worker the job is as failed: the file is closed, its output removed.
    HWND Target = Window;
    if (StartThread([&] { File.Worker().Start([Target] { PostMessageW(Target, WM_JOBDONE, 0, 0); }); },
                    [this] { CloseFile(); }))
        return true;
    JobOutput = OutputPath;
    JobRunning = true;
    UpdateActions();
    SetProgress(0);
    ShowWindow(ProgressBar, SW_SHOW);
    Layout();
    if (!File.IsArchive)
        SetCaption(Shown(Utf8(FileNamePart(OutputPath))) + L"* - VORKAL");
    // Until the first bytes are through, the worker is still preparing its model, which
    // takes seconds for the largest: no speed until then.
    SetStatus(0,
              L"Preparing the model (" + std::to_wstring(TSettingsByte(File.Job.SettingsByte).MemoryMb()) + L" MB)...");
    SetStatus(1, L"");
    SetStatus(2, Text(DurationText(0)));
    ProgressSeen = false;
    Done = 0;
    SpeedFromMs = -1;
    QuestionMs = 0;
    StartTime = LastTick = TClock::now();
    SetTimer(Window, TimerId, 1000, nullptr);
    return false;
}

std::int64_t TFormMain::JobMs() const
{
    const auto Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - StartTime).count();
    return StartTime == TClock::time_point{} ? 0 : std::max<std::int64_t>(Elapsed - QuestionMs, 0);
}

void TFormMain::TimerTimer()
{
    if (Checking) {
        SetProgress(Check.Progress.load());
        return;
    }
    const std::int64_t Now = JobMs();
    SetStatus(2, Text(DurationText(Now)));
    // Taken and reset in one step: nothing the worker adds in between is lost.
    const std::int64_t p = File.Job.Progress.exchange(0);
    // Bytes per second over the time since the last tick: after the timer rested (minimised,
    // or the close question open) the bytes of the pause are not shown as one second's.
    const TClock::time_point Tick = TClock::now();
    const std::int64_t Ms =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Tick - LastTick).count(), 1000);
    LastTick = Tick;
    const std::int64_t PerSecond = p * 1000 / Ms;
    Done += p;
    SetProgress(Done);
    // The largest model's table is filled in as the first bytes are coded, which crawl for
    // seconds: the model counts as prepared once a second brings at least 1 KiB.
    if (!ProgressSeen && PerSecond < 1024)
        return;
    const std::wstring Verb = File.IsArchive ? L"Decompressing..." : L"Compressing...";
    if (!std::exchange(ProgressSeen, true)) {
        // Part of this second went to the model: the speed counts from here on.
        SpeedFromMs = Now;
        SpeedFromBytes = Done;
        SetStatus(0, Verb);
        return;
    }
    if (PerSecond == 0)
        SetStatus(1, L"0 KB/sec");
    else if (PerSecond < 1024)
        SetStatus(1, L"< 1 KB/sec");
    else
        SetStatus(1, NumberText(PerSecond / 1024) + L" KB/sec");
    // The time left from the mean speed since the coding began, once a few seconds steady it.
    const std::int64_t CodingMs = Now - SpeedFromMs, Coded = Done - SpeedFromBytes;
    if (CodingMs >= 5000 && Coded > 0) {
        const auto Left = std::int64_t(double(ProgressMax - Done) * double(CodingMs) / double(Coded));
        SetStatus(0, Verb + L"  " + Text(DurationText(Left)) + L" left");
    }
}

void TFormMain::JobDone()
{
    if (Asking) {
        DoneWhileAsking = true; // the answer decides: No finishes the job, Yes discards it
        return;
    }
    KillTimer(Window, TimerId);
    if (!JobRunning)
        return; // cancelled: the close query finishes the job
    JobRunning = false;
    File.Worker().Wait();
    const TFileStatus Status = File.Finish();
    UpdateActions();
    ShowWindow(ProgressBar, SW_HIDE);
    SetProgress(0);
    Layout();
    const std::wstring Elapsed = L"Elapsed time: " + Text(DurationText(JobMs()));
    SetStatus(1, L"");
    SetStatus(2, L"");
    if (Status != TFileStatus::Ok) {
        // Handled like corrupt data: no output, no file open; the window stays unless an
        // unattended run ends here (ShowStatus).
        ViewAfter = false;
        CloseFile();
        SetStatus(0, Status == TFileStatus::Corrupt ? Elapsed : std::wstring());
        const bool InOutput =
            Status == TFileStatus::WriteError || Status == TFileStatus::CannotCreate || Status == TFileStatus::Exists;
        ShowStatus(Status, InOutput ? Utf8(JobOutput) : File.Path);
        return;
    }
    const std::wstring Reopen = File.IsArchive ? OpenFileName : JobOutput;
    if (ProcessMode) {
        SetStatus(0, Elapsed);
        PostMessageW(Window, WM_CLOSE, 0, 0);
        return;
    }
    const bool Viewing = std::exchange(ViewAfter, false);
    OpenFile(Reopen);
    if (Viewing)
        ViewCopy = JobOutput; // for this container only: opening any file forgets it
    SetStatus(0, Elapsed);
    FocusRow();
    if (Viewing)
        OpenWith(JobOutput);
}

void TFormMain::ViewFile()
{
    if (!FileOpen || Busy())
        return;
    ViewAfter = false;
    if (!File.IsArchive) {
        OpenWith(OpenFileName);
        return;
    }
    // A container's file is shown from beside it only when that file holds what the container
    // does; anything else under the stored name is not what the user asked to see. A copy
    // restored for an earlier View serves again while it is intact. Reading a large file for
    // its CRC takes a while: on a thread, with the bar, and stopped by closing the window.
    std::vector<std::string> Candidates{Utf8(SaveFileName)};
    if (!ViewCopy.empty())
        Candidates.push_back(Utf8(ViewCopy));
    HWND Target = Window;
    if (StartThread(
            [&] {
                Check.Start(std::move(Candidates), File.Header.OriginalSize, File.Header.StoredCrc,
                            [Target] { PostMessageW(Target, WM_CHECKDONE, 0, 0); });
            },
            [] {}))
        return;
    Checking = true;
    UpdateActions();
    SetStatus(0, L"Looking for the file...");
    SetProgress(0);
    ShowWindow(ProgressBar, SW_SHOW);
    Layout();
    SetTimer(Window, TimerId, 1000, nullptr);
}

void TFormMain::StopCheck()
{
    if (!Checking)
        return;
    Checking = false; // the queued WM_CHECKDONE then does nothing
    Check.Stop();
    KillTimer(Window, TimerId);
    ShowWindow(ProgressBar, SW_HIDE);
    Layout();
    SetStatus(0, L"");
    UpdateActions();
}

void TFormMain::CheckDone()
{
    if (!Checking)
        return;
    Check.Wait();
    const std::wstring Target = Text(Check.Found);
    StopCheck();
    FocusRow();
    if (!Target.empty()) {
        OpenWith(Target);
        return;
    }
    const std::string Cache = CacheHome();
    int Error = 0;
    const std::string Folder = MakeViewFolder(Cache, Error);
    if (Folder.empty()) {
        ShowError(L"Cannot view file", L"Cannot create a folder in " + Shown(Cache) + L": " + ErrorText(Error));
        return;
    }
    ViewAfter = true;
    if (StartJobTo(Text(Folder) + L"\\" + FileNamePart(SaveFileName), true))
        ViewAfter = false;
}

void TFormMain::CloseFile()
{
    StopCheck();
    File.Close();
    SetStatus(0, L""); // the last job's time belongs to the file it was about
    FileOpen = false;
    OpenFileName.clear();
    ViewCopy.clear();
    ListView_DeleteAllItems(ListView);
    UpdateActions();
    SetCaption(L"VORKAL");
}

void TFormMain::UpdateRecentMenu()
{
    while (GetMenuItemCount(MenuRecent) > 0)
        DeleteMenu(MenuRecent, 0, MF_BYPOSITION);
    int Number = 0;
    for (const std::string& Path : Recent.Files) {
        std::wstring Name = Shown(Path), Item = L"&" + std::to_wstring(++Number) + L" ";
        for (wchar_t c : Name)
            Item += c == L'&' ? std::wstring(L"&&") : std::wstring(1, c);
        AppendMenuW(MenuRecent, MF_STRING, ID_RECENT + Number - 1, Item.c_str());
    }
    UpdateActions();
}

void TFormMain::MenuItemOpenClick()
{
    wchar_t Chosen[32768] = L"";
    std::wstring Folder;
    if (!OpenFileName.empty()) {
        Folder = FolderPart(OpenFileName);
        wcsncpy(Chosen, FileNamePart(OpenFileName).c_str(), 32767);
    } else if (!Recent.LastFolder().empty()) {
        Folder = Text(Recent.LastFolder()); // where the last run opened its file
    }
    OPENFILENAMEW Dialog{};
    Dialog.lStructSize = sizeof Dialog;
    Dialog.hwndOwner = Window;
    Dialog.lpstrFilter = Filter;
    Dialog.nFilterIndex = 2;
    Dialog.lpstrFile = Chosen;
    Dialog.nMaxFile = 32768;
    Dialog.lpstrInitialDir = Folder.empty() ? nullptr : Folder.c_str();
    Dialog.lpstrTitle = L"Open";
    Dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (GetOpenFileNameW(&Dialog))
        OpenFile(Chosen);
}

void TFormMain::MenuItemSaveClick()
{
    wchar_t Chosen[32768] = L"";
    wcsncpy(Chosen, FileNamePart(SaveFileName).c_str(), 32767);
    const std::wstring Folder = FolderPart(SaveFileName);
    OPENFILENAMEW Dialog{};
    Dialog.lStructSize = sizeof Dialog;
    Dialog.hwndOwner = Window;
    Dialog.lpstrFilter = Filter;
    Dialog.nFilterIndex = DWORD(SaveFilterIndex);
    Dialog.lpstrFile = Chosen;
    Dialog.nMaxFile = 32768;
    Dialog.lpstrInitialDir = Folder.c_str();
    Dialog.lpstrTitle = L"Save as";
    Dialog.lpstrDefExt = File.IsArchive ? nullptr : L"vkl";
    Dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!GetSaveFileNameW(&Dialog))
        return;
    SaveFileName = Chosen;
    StartJobTo(SaveFileName, true); // the dialog has asked before replacing a file
}

bool TFormMain::CloseQuery()
{
    if (!JobRunning)
        return true;
    KillTimer(Window, TimerId);
    File.Worker().SetPaused(true);
    // The bytes done so far go to the bar now: the first tick after a No counts from then.
    Done += File.Job.Progress.exchange(0);
    SetProgress(Done);
    // No is the default: a key pressed by chance must not throw a long job away.
    TBox Box;
    Box.Icon = TBox::Question;
    Box.Title = L"VORKAL";
    Box.Text = L"Are you sure?";
    Box.Detail = L"A job is running. Stop it and discard the partial output?";
    Box.CommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
    Box.Default = IDNO;
    const TClock::time_point Question = TClock::now();
    Asking = true;
    const int Answer = vorkal::RunBox(Window, Box);
    Asking = false;
    QuestionMs += std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Question).count();
    if (JobRunning && Answer != IDYES) {
        File.Worker().SetPaused(false);
        LastTick = TClock::now();
        SetTimer(Window, TimerId, 1000, nullptr);
        if (std::exchange(DoneWhileAsking, false))
            JobDone();
        return false;
    }
    DoneWhileAsking = false;
    // A script must not take a cancelled unattended job for one that was done.
    if (ProcessMode)
        UnattendedFailed = true;
    CancelJob();
    return true;
}

void TFormMain::CancelJob()
{
    StopCheck();
    if (!JobRunning)
        return;
    JobRunning = false; // the queued WM_JOBDONE then does nothing
    KillTimer(Window, TimerId);
    File.Worker().SetPaused(false);
    File.Worker().Terminate();
    File.Worker().Wait();
    ShowWindow(ProgressBar, SW_HIDE);
    Layout();
    // Closing discards the output, even one the worker completed just before it was stopped.
    CloseFile();
}

// Only the first file of a drop is opened, never a folder; nothing is taken while a job runs.
void TFormMain::DropFiles(HDROP Drop)
{
    std::wstring Path;
    if (!Busy() && DragQueryFileW(Drop, 0xFFFFFFFF, nullptr, 0) > 0) {
        Path.resize(DragQueryFileW(Drop, 0, nullptr, 0) + 1);
        Path.resize(DragQueryFileW(Drop, 0, Path.data(), UINT(Path.size())));
    }
    DragFinish(Drop);
    const DWORD Attributes = Path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Path.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY))
        OpenFile(Path);
}

void TFormMain::Command(int Id)
{
    if (Id >= ID_RECENT && Id < ID_RECENT + int(TRecentFiles::MaxCount)) {
        if (std::size_t(Id - ID_RECENT) < Recent.Files.size())
            OpenFile(Text(Recent.Files[Id - ID_RECENT]));
        return;
    }
    // The accelerators reach here even when their item is disabled.
    const bool Idle = !Busy();
    switch (Id) {
    case ID_OPEN:
        if (Idle)
            MenuItemOpenClick();
        break;
    case ID_CLOSE:
        if (Idle)
            CloseFile();
        break;
    case ID_SAVE:
        if (Idle && FileOpen)
            MenuItemSaveClick();
        break;
    case ID_EXIT:
        PostMessageW(Window, WM_CLOSE, 0, 0);
        break;
    case ID_SETTINGS:
        // The dialog saves a change on its OK, where the headless tool sees it at once.
        if (Idle)
            FormSettings.Execute(Window, Config, File.IsArchive && FileOpen, File.Header.SettingsByte);
        break;
    case ID_ABOUT:
        TFormAbout::Execute(Window);
        break;
    case ID_VIEW:
        ViewFile();
        break;
    }
}

LRESULT CALLBACK TFormMain::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_NCCREATE) {
        auto* Form = static_cast<TFormMain*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
        Form->Window = Window;
        SetWindowLongPtrW(Window, GWLP_USERDATA, LONG_PTR(Form));
    }
    auto* Form = reinterpret_cast<TFormMain*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    return Form != nullptr ? Form->Dispatch(Message, WParam, LParam) : DefWindowProcW(Window, Message, WParam, LParam);
}

LRESULT TFormMain::Dispatch(UINT Message, WPARAM WParam, LPARAM LParam)
{
    switch (Message) {
    case WM_SIZE:
        if (ListView != nullptr)
            Layout();
        // Minimised, only the display rests; the worker goes on.
        if (WParam == SIZE_MINIMIZED && !Minimized && Busy())
            KillTimer(Window, TimerId);
        else if (WParam != SIZE_MINIMIZED && Minimized && Busy())
            SetTimer(Window, TimerId, 1000, nullptr);
        Minimized = WParam == SIZE_MINIMIZED;
        return 0;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(LParam)->ptMinTrackSize = {Scaled(320), Scaled(200)};
        return 0;
    case WM_DPICHANGED: {
        const RECT* Suggested = reinterpret_cast<const RECT*>(LParam);
        HFONT Old = Font;
        Font = MessageFont(HIWORD(WParam));
        SendMessageW(ListView, WM_SETFONT, WPARAM(Font), TRUE);
        SendMessageW(StatusBar, WM_SETFONT, WPARAM(Font), TRUE);
        DeleteObject(Old);
        SendMessageW(ToolBar, TB_SETBUTTONSIZE, 0, MAKELPARAM(Scaled(32), Scaled(32)));
        SizeColumns();
        SetWindowPos(Window, nullptr, Suggested->left, Suggested->top, Suggested->right - Suggested->left,
                     Suggested->bottom - Suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETFOCUS:
        SetFocus(ListView);
        return 0;
    case WM_SETCURSOR:
        // Busy while View looks for the file; the window stays usable.
        if (Checking && LOWORD(LParam) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
            return TRUE;
        }
        break;
    case WM_COMMAND:
        Command(LOWORD(WParam));
        return 0;
    case WM_MENUSELECT:
        // A menu item's tip shows in the status bar while the menu is open.
        if (HIWORD(WParam) != 0xFFFF) {
            SendMessageW(StatusBar, SB_SIMPLE, TRUE, 0);
            SendMessageW(StatusBar, SB_SETTEXTW, SB_SIMPLEID,
                         LPARAM(HIWORD(WParam) & MF_POPUP ? L"" : StatusTip(LOWORD(WParam))));
        }
        return 0;
    case WM_EXITMENULOOP:
        SendMessageW(StatusBar, SB_SIMPLE, FALSE, 0);
        return 0;
    case WM_NOTIFY: {
        const auto* Header = reinterpret_cast<const NMHDR*>(LParam);
        if (Header->hwndFrom == ListView && Header->code == LVN_ITEMACTIVATE) // double click and Enter
            ViewFile();
        if (Header->code == TTN_GETDISPINFOW) {
            auto* Tip = reinterpret_cast<NMTTDISPINFOW*>(LParam);
            switch (Header->idFrom) {
            case ID_OPEN:
                Tip->lpszText = const_cast<wchar_t*>(L"Open");
                break;
            case ID_SAVE:
                Tip->lpszText = const_cast<wchar_t*>(L"Save as");
                break;
            case ID_SETTINGS:
                Tip->lpszText = const_cast<wchar_t*>(L"Settings");
                break;
            }
        }
        return 0;
    }
    case WM_CONTEXTMENU:
        // View is offered for the selected row.
        if (HWND(WParam) == ListView && !Busy() && ListView_GetSelectedCount(ListView) > 0) {
            POINT At{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
            if (At.x == -1 && At.y == -1) { // from the keyboard: beside the row
                RECT Row;
                ListView_GetItemRect(ListView, 0, &Row, LVIR_LABEL);
                At = {Row.left, Row.bottom};
                ClientToScreen(ListView, &At);
            }
            TrackPopupMenu(GetSubMenu(PopupMenu, 0), TPM_RIGHTBUTTON, At.x, At.y, 0, Window, nullptr);
            return 0;
        }
        break;
    case WM_DROPFILES:
        DropFiles(reinterpret_cast<HDROP>(WParam));
        return 0;
    case WM_TIMER:
        if (WParam == TimerId)
            TimerTimer();
        return 0;
    case WM_JOBDONE:
        JobDone();
        return 0;
    case WM_CHECKDONE:
        CheckDone();
        return 0;
    case WM_CLOSE:
        if (CloseQuery()) {
            CloseFile();
            SaveGeometry();
            DestroyWindow(Window);
        }
        return 0;
    case WM_ENDSESSION:
        // The system is ending the session: nobody can answer, and a partial output must not stay.
        if (WParam) {
            if (ProcessMode && JobRunning)
                UnattendedFailed = true;
            CancelJob();
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

} // namespace vorkal
