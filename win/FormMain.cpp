/*
 * Builds the main window and joins it to the controller. User input arrives in WindowProc, goes on
 * to Dispatch and from there, often through Command, to Controller; the controller answers through
 * the TWindowView methods, which set the caption, the row, the status panels, the progress strip
 * and the enabled commands. Create must succeed before Start, because those methods send to
 * controls that Create makes. Wake and CloseLater just post a message, so their work is done from
 * the message queue and not inside the caller. Layout places the controls from their current state
 * and runs again whenever the size or the progress strip changes.
 */
#include "win/FormMain.h"
#include "platform/Folder.h"
#include "platform/OutputFile.h"
#include "platform/SafeRead.h"
#include "platform/UserFolders.h"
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

namespace vorkal {

namespace {

constexpr UINT_PTR TimerId = 1;
constexpr int PanelWidth = 88; // the speed and the time, each

std::wstring ModulePath()
{
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD Length = GetModuleFileNameW(nullptr, Path.data(), DWORD(Path.size()));
        // A name that does not fit is cut and reported with the buffer's full size, so only a
        // shorter length is the whole path. The buffer grows from 260 to 520, 1040 and so on until
        // it fits; a failed call gives 0 and so an empty path.
        if (Length < Path.size()) {
            Path.resize(Length);
            return Path;
        }
        Path.resize(Path.size() * 2);
    }
}

std::wstring FullPath(const std::wstring& Path)
{
    // The first call counts the closing null and the second does not: C:\a gives 5, then 4, and
    // the resize drops the null. When the first call fails, the path is returned as it was given.
    const DWORD Size = GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr);
    if (Size == 0)
        return Path;
    std::wstring Result(Size, L'\0');
    Result.resize(GetFullPathNameW(Path.c_str(), Size, Result.data(), nullptr));
    return Result;
}

// Where View restores a container's file: the user's local application data, which no other
// user reads and which roams nowhere.
std::string LocalAppData()
{
    PWSTR Known = nullptr;
    std::string Folder;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &Known) == S_OK)
        Folder = Utf8(Known);
    // The pointer is to be freed whether or not the call succeeded; CoTaskMemFree accepts null.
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
    case ID_STOP:
        return L"Stop the job; its partial output is removed";
    }
    return L"";
}

// The filters of the file dialogs, "VORKAL file (*.vkl)" first.
const wchar_t Filter[] = L"VORKAL file (*.vkl)\0*.vkl\0All files (*.*)\0*.*\0";

} // namespace

TFormMain::TFormMain() : FormSettings(Utf8(ModulePath())), Controller(static_cast<TWindowView&>(*this)) {}

TFormMain::~TFormMain()
{
    if (TypeIcons != nullptr)
        ImageList_Destroy(TypeIcons);
    // WM_SETFONT does not hand the font over to the controls, so it is deleted here.
    if (Font != nullptr)
        DeleteObject(Font);
}

// The member hides the free function of the same name, so the call must be qualified.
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
    // A system colour stands here as its index plus one, since index 0 is itself a colour and a
    // null brush means no background.
    Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    Class.lpszClassName = ClassName;
    RegisterClassExW(&Class);
    Menu = LoadMenuW(Class.hInstance, MAKEINTRESOURCEW(IDR_MENU));
    AcceleratorTable = LoadAcceleratorsW(Class.hInstance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
    PopupMenu = LoadMenuW(Class.hInstance, MAKEINTRESOURCEW(IDR_POPUP));
    // The recent files are the third entry of the first menu. EnableActions greys that entry by
    // the same position, so a change to the menu's order must be followed in both places.
    MenuRecent = GetSubMenu(GetSubMenu(Menu, 0), 2);
    // The last argument reaches WindowProc in WM_NCCREATE, which ties the window to this object.
    // Messages therefore arrive at Dispatch before this call returns, while the controls are still
    // null.
    Window = CreateWindowExW(WS_EX_ACCEPTFILES, ClassName, L"VORKAL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, Menu, Class.hInstance, this);
    if (Window == nullptr)
        return false;
    // The controls come first, as whatever the controller shows while loading is sent to them.
    // CreateWidgets also sets the first size of the window, which a remembered place below
    // replaces.
    CreateWidgets();
    Controller.Load();
    // The place the user left, while a monitor still shows it.
    std::string Bytes;
    RECT Place;
    // The file must hold exactly the 16 bytes of a RECT as SaveGeometry writes it. A missing file
    // or another length leaves the window where the system and CreateWidgets put it.
    if (!GeometryPath().empty() && ReadRegularFile(GeometryPath(), sizeof Place, Bytes) == TReadStatus::Ok &&
        Bytes.size() == sizeof Place) {
        std::memcpy(&Place, Bytes.data(), sizeof Place);
        // A rectangle smaller than the least size allowed in WM_GETMINMAXINFO, or one that touches
        // no monitor, is passed over. MONITOR_DEFAULTTONULL is what makes the second test work:
        // the other flags would name some monitor in any case.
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
    // A failure here is silent, as the window is about to close. It must still exist, though, for
    // GetWindowPlacement to answer, so this runs before DestroyWindow.
    if (Path.empty() || !GetWindowPlacement(Window, &Placement) || !MakeFolders(FolderPart(Path), 0700, Ignored))
        return;
    TOutputFile Out;
    // The normal position is the restored one even while the window is maximised or minimised, so
    // the next run does not start with the size of either state.
    const RECT& Place = Placement.rcNormalPosition;
    // Commit is reached only after the whole RECT has been written.
    if (Out.Create(Path) && std::fwrite(&Place, sizeof Place, 1, Out.Handle()) == 1)
        Out.Commit(true);
}

void TFormMain::Start(const std::vector<std::wstring>& Arguments)
{
    std::vector<std::string> Given;
    for (const std::wstring& Argument : Arguments)
        Given.push_back(Utf8(Argument));
    Controller.Start(Given);
}

void TFormMain::CreateWidgets()
{
    const HINSTANCE Instance = GetModuleHandleW(nullptr);
    // The font is made before the controls because they take it as they are created, and the
    // column widths are measured in it.
    Font = MessageFont(DpiOf(Window));

    // The tool bar sends the menu's commands: a button is disabled whenever its item is.
    ToolBar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                              WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_TOP, 0, 0, 0, 0, Window,
                              nullptr, Instance, nullptr);
    // The tool bar must know the size of TBBUTTON before the first button is added.
    SendMessageW(ToolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(ToolBar, TB_LOADIMAGES, IDB_STD_LARGE_COLOR, LPARAM(HINST_COMMCTRL));
    // The first field is the picture's index in the standard set loaded above, the second the menu
    // command. Save begins with state 0, which is disabled, until EnableActions turns it on.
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
        // A provisional width: SizeColumns sets the four figures and Layout sets Name.
        Item.cx = 100;
        ListView_InsertColumn(ListView, Column, &Item);
    }

    // The bar and Stop are made without WS_VISIBLE; ShowProgress shows and hides the two together.
    ProgressBar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, Window, nullptr,
                                  Instance, nullptr);
    StopButton = CreateWindowExW(0, WC_BUTTONW, L"Stop", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, Window,
                                 reinterpret_cast<HMENU>(INT_PTR(ID_STOP)), Instance, nullptr);
    SendMessageW(StopButton, WM_SETFONT, WPARAM(Font), TRUE);
    StatusBar = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                                Window, nullptr, Instance, nullptr);
    SendMessageW(StatusBar, WM_SETFONT, WPARAM(Font), TRUE);

    SizeColumns();
    // Wide enough at first for a name of 30 characters beside every figure.
    int Width = int(SendMessageW(ListView, LVM_GETSTRINGWIDTHW, 0, LPARAM(std::wstring(30, L'n').c_str()))) +
                Scaled(16 + 24 + 24);
    for (int Column = 1; Column < 5; ++Column)
        Width += ListView_GetColumnWidth(ListView, Column);
    // The client is at least 480 by 340 at 96 dpi, more if the columns need it. AdjustWindowRectEx
    // adds the frame and the menu but knows nothing of the tool bar and the status bar, so their
    // heights are measured and added below; the 340 is thus left to the list.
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
    // The samples stand for the longest cells: 2147483647 written as NumberText writes it, a ratio
    // of 9999 and two decimals, and eight hex digits in a broad letter. Name has no sample, since
    // Layout gives it what is left over.
    const std::wstring Widest[5] = {{},
                                    vorkal::NumberText(INT32_MAX),
                                    vorkal::NumberText(INT32_MAX),
                                    L"9999" + vorkal::DecimalPoint() + L"99%",
                                    L"DDDDDDDD"};
    const wchar_t* Titles[5] = {L"Name", L"Size", L"Packed", L"Ratio", L"CRC32"};
    for (int Column = 1; Column < 5; ++Column) {
        const int Text = std::max(int(SendMessageW(ListView, LVM_GETSTRINGWIDTHW, 0, LPARAM(Widest[Column].c_str()))),
                                  int(SendMessageW(ListView, LVM_GETSTRINGWIDTHW, 0, LPARAM(Titles[Column]))));
        // The title counts as well as the sample, and 20 pixels go to the cell's margins. At 96
        // dpi a text of 50 pixels makes Size 88 wide, its least width, but Ratio 70; a text of 80
        // makes either 100.
        ListView_SetColumnWidth(ListView, Column, std::max(Column <= 2 ? Scaled(88) : 0, Text + Scaled(20)));
    }
}

void TFormMain::Layout()
{
    RECT Client;
    GetClientRect(Window, &Client);
    // The two bars place and size themselves on these messages. Their heights are read afterwards,
    // so the messages must come first.
    SendMessageW(ToolBar, TB_AUTOSIZE, 0, 0);
    SendMessageW(StatusBar, WM_SIZE, 0, 0);
    RECT Bar;
    GetWindowRect(ToolBar, &Bar);
    const int Top = Bar.bottom - Bar.top;
    GetWindowRect(StatusBar, &Bar);
    int Bottom = Client.bottom - (Bar.bottom - Bar.top);
    // In a client 640 wide at 96 dpi the bar takes 565 pixels and Stop 75. The strip's 23 pixels
    // come off the list's height. In a client narrower than Stop, the button shrinks to the
    // client's width and the bar to nothing.
    if (IsWindowVisible(ProgressBar)) {
        // The bar, and Stop at its right end.
        const int Strip = Scaled(23), Button = std::min(Scaled(75), int(Client.right));
        Bottom -= Strip;
        MoveWindow(ProgressBar, 0, Bottom, Client.right - Button, Strip, TRUE);
        MoveWindow(StopButton, Client.right - Button, Bottom, Button, Strip, TRUE);
    }
    MoveWindow(ListView, 0, Top, Client.right, std::max(Bottom - Top, 0), TRUE);
    // Name takes what the figures leave.
    int Figures = 0;
    for (int Column = 1; Column < 5; ++Column)
        Figures += ListView_GetColumnWidth(ListView, Column);
    // Read after the list has been moved, so that it is the new width, without the border and a
    // scroll bar.
    RECT Inner;
    GetClientRect(ListView, &Inner);
    ListView_SetColumnWidth(ListView, 0, std::max(int(Inner.right) - Figures, Scaled(88)));
    // The first panel takes the room the other two leave, as long as it keeps some.
    const int First = std::max(int(Client.right) - Scaled(180), Scaled(PanelWidth));
    // The numbers are right edges, not widths, and -1 means the window's edge. A client 640 wide
    // at 96 dpi gives 460, 548 and -1: panels of 460, 88 and 92 pixels.
    const int Parts[3] = {First, First + Scaled(PanelWidth), -1};
    SendMessageW(StatusBar, SB_SETPARTS, 3, LPARAM(Parts));
    // The texts are sent again from StatusText, because one set before its panel existed would
    // otherwise be missing.
    for (int Panel = 0; Panel < 3; ++Panel)
        SendMessageW(StatusBar, SB_SETTEXTW, Panel, LPARAM(StatusText[Panel].c_str()));
}

void TFormMain::SetCaption(const std::string& Caption) { SetWindowTextW(Window, Wide(Caption).c_str()); }

void TFormMain::ShowRow(const TRow& Given)
{
    // The icon the shell shows for files of this name; the name alone decides, the file is
    // not read.
    ImageList_RemoveAll(TypeIcons);
    SHFILEINFOW Info{};
    if (SHGetFileInfoW(Wide(Given.IconName).c_str(), FILE_ATTRIBUTE_NORMAL, &Info, sizeof Info,
                       SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) != 0 &&
        Info.hIcon != nullptr) {
        // The image list keeps a copy, so the shell's icon has to be destroyed here.
        ImageList_AddIcon(TypeIcons, Info.hIcon);
        DestroyIcon(Info.hIcon);
    }
    // The converted texts are kept in variables because the list view takes plain pointers, which
    // must hold for the length of the calls below.
    std::wstring Cells[5];
    for (int Column = 0; Column < 5; ++Column)
        Cells[Column] = Wide(Given.Cells[Column]);
    LVITEMW Row{};
    Row.mask = LVIF_TEXT | LVIF_IMAGE;
    Row.pszText = Cells[0].data();
    // The image list was emptied above, so an icon just added has index 0. When the shell gave
    // none, the row is shown without one.
    Row.iImage = ImageList_GetImageCount(TypeIcons) > 0 ? 0 : I_IMAGENONE;
    // The row goes in at index 0 and pushes down a row already there. The loop below fills that
    // same index 0, so the new row must be inserted first; an old one goes away through ClearRow.
    ListView_InsertItem(ListView, &Row);
    for (int Column = 1; Column < 5; ++Column)
        ListView_SetItemText(ListView, 0, Column, Cells[Column].data());
}

void TFormMain::ClearRow() { ListView_DeleteAllItems(ListView); }

// After a job or a check the list was disabled and lost the focus: the keys act on the row again.
void TFormMain::FocusRow()
{
    if (ListView_GetItemCount(ListView) > 0)
        ListView_SetItemState(ListView, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    SetFocus(ListView);
}

void TFormMain::SetStatus(int Panel, const std::string& Status)
{
    // The text is kept as well as sent, for Layout to set it again after it has divided the bar.
    StatusText[Panel] = Wide(Status);
    SendMessageW(StatusBar, SB_SETTEXTW, Panel, LPARAM(StatusText[Panel].c_str()));
}

void TFormMain::ShowProgress(bool Shown)
{
    ShowWindow(ProgressBar, Shown ? SW_SHOW : SW_HIDE);
    ShowWindow(StopButton, Shown ? SW_SHOW : SW_HIDE);
    // Layout looks at whether the bar is visible, so it has to come after the two calls above.
    Layout();
}

void TFormMain::SetProgress(std::int64_t Value, std::int64_t Maximum)
{
    // The range goes first: the control holds a position within its current range, so a value
    // above the former maximum would be cut.
    SendMessageW(ProgressBar, PBM_SETRANGE32, 0, LPARAM(Maximum));
    SendMessageW(ProgressBar, PBM_SETPOS, WPARAM(Value), 0);
}

void TFormMain::EnableActions(const TActions& A)
{
    auto Enable = [this](int Id, bool On) {
        EnableMenuItem(Menu, Id, MF_BYCOMMAND | (On ? MF_ENABLED : MF_GRAYED));
        // Close and Stop have no button on the tool bar; for them this message changes nothing and
        // the menu item alone is set.
        SendMessageW(ToolBar, TB_ENABLEBUTTON, Id, On);
    };
    Enable(ID_OPEN, A.Open);
    Enable(ID_CLOSE, A.Close);
    Enable(ID_SAVE, A.Save);
    Enable(ID_SETTINGS, A.Settings);
    Enable(ID_STOP, A.Stop);
    EnableWindow(StopButton, A.Stop);
    // A submenu has no command id, so it is greyed by its position, the one Create used for
    // MenuRecent.
    EnableMenuItem(GetSubMenu(Menu, 0), 2, MF_BYPOSITION | (A.Recent ? MF_ENABLED : MF_GRAYED));
    DrawMenuBar(Window);
    EnableWindow(ListView, A.List);
    // Files can be dropped just when the list is enabled, so the pointer already shows when a drop
    // would be refused.
    DragAcceptFiles(Window, A.List);
}

void TFormMain::ShowRecent(const std::vector<std::string>& Items)
{
    // The entries move up after each deletion, so the first one is deleted until none is left.
    while (GetMenuItemCount(MenuRecent) > 0)
        DeleteMenu(MenuRecent, 0, MF_BYPOSITION);
    // The id carries the index into Items, and Command takes it off again. Command accepts
    // TRecentFiles::MaxCount such ids, so a longer list would have entries that do nothing of the
    // kind.
    for (std::size_t i = 0; i < Items.size(); ++i)
        AppendMenuW(MenuRecent, MF_STRING, ID_RECENT + i, Wide(Items[i]).c_str());
}

TAnswer TFormMain::Ask(const TMessage& Message)
{
    // These two must differ from the system's ids, such as IDOK and IDCANCEL, because the answer
    // is found again by its id alone.
    constexpr int IdCompress = 100, IdOpenFolder = 101;
    const std::pair<TAnswer, int> Ids[] = {
        {TAnswer::Ok, IDOK}, {TAnswer::Cancel, IDCANCEL},     {TAnswer::Yes, IDYES},
        {TAnswer::No, IDNO}, {TAnswer::Compress, IdCompress}, {TAnswer::OpenFolder, IdOpenFolder}};
    // Indexed by Message.Kind, so the order matters: 0 is an error, 1 a warning, 2 a question. A
    // new kind needs its icon here.
    const TBox::TIcon Icons[] = {TBox::Error, TBox::Warning, TBox::Question};
    TBox Box;
    Box.Icon = Icons[Message.Kind];
    Box.Title = Wide(Message.Title);
    Box.Text = Wide(Message.Text);
    Box.Detail = Wide(Message.Detail);
    Box.Seconds = Message.Seconds;
    // TBox starts with OK set, which would otherwise appear beside the buttons asked for.
    Box.CommonButtons = 0;
    for (TAnswer Answer : Message.Buttons) {
        switch (Answer) {
        case TAnswer::Ok:
            Box.CommonButtons |= TDCBF_OK_BUTTON;
            break;
        case TAnswer::Cancel:
            Box.CommonButtons |= TDCBF_CANCEL_BUTTON;
            break;
        case TAnswer::Yes:
            Box.CommonButtons |= TDCBF_YES_BUTTON;
            break;
        case TAnswer::No:
            Box.CommonButtons |= TDCBF_NO_BUTTON;
            break;
        case TAnswer::Compress:
            Box.Buttons.emplace_back(IdCompress, L"&Compress");
            break;
        case TAnswer::OpenFolder:
            Box.Buttons.emplace_back(IdOpenFolder, L"Open &folder");
            break;
        case TAnswer::None:
            break;
        }
    }
    // A default that is not in the table, such as None, leaves Box.Default at 0, and the first
    // button is the default.
    for (const auto& [Answer, Id] : Ids)
        if (Answer == Message.Default)
            Box.Default = Id;
    // RunBox gives 0 when the box closed by itself. No entry has that id, so the caller gets None
    // and can tell a timeout from Cancel.
    const int Chosen = vorkal::RunBox(Window, Box);
    for (const auto& [Answer, Id] : Ids)
        if (Id == Chosen)
            return Answer;
    return TAnswer::None;
}

std::string TFormMain::ChooseFile(const TFileChoice& Choice)
{
    wchar_t Chosen[32768] = L"";
    // At most 32767 characters are copied into 32768 zeroed ones, so the text ends in a null even
    // when the name is cut.
    wcsncpy(Chosen, Wide(Choice.Name).c_str(), 32767);
    // Kept in a variable because the dialog is given a pointer into it, which must hold until the
    // call returns.
    const std::wstring Folder = Wide(Choice.Folder);
    OPENFILENAMEW Dialog{};
    Dialog.lStructSize = sizeof Dialog;
    Dialog.hwndOwner = Window;
    Dialog.lpstrFilter = Filter;
    // The filters count from 1: 1 is the first pair in Filter and 2 the second.
    Dialog.nFilterIndex = DWORD(Choice.FilterIndex);
    Dialog.lpstrFile = Chosen;
    Dialog.nMaxFile = 32768;
    Dialog.lpstrInitialDir = Folder.empty() ? nullptr : Folder.c_str();
    Dialog.lpstrTitle = Choice.Save ? L"Save as" : L"Open";
    // The dialog adds this extension to a name typed without one; with null the name stays as
    // typed.
    Dialog.lpstrDefExt = Choice.Suffix ? L"vkl" : nullptr;
    Dialog.Flags =
        OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | (Choice.Save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL Taken = Choice.Save ? GetSaveFileNameW(&Dialog) : GetOpenFileNameW(&Dialog);
    // An empty path means that nothing was chosen, be it by Cancel or by a failure.
    return Taken ? Utf8(Chosen) : std::string();
}

bool TFormMain::OpenWithProgram(const std::string& Path)
{
    // ShellExecuteW reports success as a value above 32; lower ones are error codes.
    return INT_PTR(ShellExecuteW(Window, nullptr, Wide(Path).c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

void TFormMain::RunTimer(bool Running)
{
    if (Running)
        SetTimer(Window, TimerId, 1000, nullptr);
    else
        KillTimer(Window, TimerId);
}

// WM_SETCURSOR keeps it while the pointer moves.
void TFormMain::ShowBusy(bool Busy) { SetCursor(LoadCursorW(nullptr, Busy ? IDC_APPSTARTING : IDC_ARROW)); }

// Posted, so that the caller has returned before the window can be destroyed. CloseQuery is asked
// as for a close by the user.
void TFormMain::CloseLater() { PostMessageW(Window, WM_CLOSE, 0, 0); }

void TFormMain::Wake() { PostMessageW(Window, WM_DRAIN, 0, 0); }

std::string TFormMain::NumberText(std::int64_t Value) { return Utf8(vorkal::NumberText(Value)); }

std::string TFormMain::DecimalPoint() { return Utf8(vorkal::DecimalPoint()); }

// Absolute, as the shell must get it when the file is viewed.
std::string TFormMain::AbsolutePath(const std::string& Path) { return Utf8(FullPath(Wide(Path))); }

std::string TFormMain::CacheHome() { return LocalAppData(); }

// Only the first file of a drop is opened, never a folder; nothing is taken while a job runs.
void TFormMain::DropFiles(HDROP Drop)
{
    std::wstring Path;
    // The index 0xFFFFFFFF asks for the number of files, not for a name.
    if (!Controller.Busy() && DragQueryFileW(Drop, 0xFFFFFFFF, nullptr, 0) > 0) {
        // The length comes without the closing null but the buffer needs room for it: a path of 10
        // characters is read into 11 and then cut to the 10 copied.
        Path.resize(DragQueryFileW(Drop, 0, nullptr, 0) + 1);
        Path.resize(DragQueryFileW(Drop, 0, Path.data(), UINT(Path.size())));
    }
    // The handle is released on every path, also when the drop is refused; Path is a copy by now.
    DragFinish(Drop);
    const DWORD Attributes = Path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Path.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY))
        Controller.OpenFile(Utf8(Path));
}

void TFormMain::Command(int Id)
{
    // The recent files are a range of ids and so are tested before the switch: ID_RECENT + 2 opens
    // the item at index 2, the third.
    if (Id >= ID_RECENT && Id < ID_RECENT + int(TRecentFiles::MaxCount)) {
        Controller.OpenRecent(std::size_t(Id - ID_RECENT));
        return;
    }
    // The accelerators reach here even when their item is disabled.
    switch (Id) {
    case ID_OPEN:
        Controller.ChooseAndOpen();
        break;
    case ID_CLOSE:
        if (!Controller.Busy())
            Controller.CloseFile();
        break;
    case ID_SAVE:
        Controller.ChooseAndSave();
        break;
    case ID_EXIT:
        // Leaving goes through WM_CLOSE, so CloseQuery is asked and the window's place is saved
        // here too.
        PostMessageW(Window, WM_CLOSE, 0, 0);
        break;
    case ID_SETTINGS:
        // The dialog saves a change on its OK, where the headless tool sees it at once.
        if (!Controller.Busy())
            FormSettings.Execute(Window, Controller.Config, Controller.ContainerOpen(),
                                 Controller.ContainerSettingsByte());
        break;
    case ID_ABOUT:
        TFormAbout::Execute(Window);
        break;
    case ID_VIEW:
        Controller.ViewFile();
        break;
    case ID_STOP:
        Controller.Stop();
        break;
    }
}

LRESULT CALLBACK TFormMain::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_NCCREATE) {
        auto* Form = static_cast<TFormMain*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
        // Set here and not just from CreateWindowExW's result, because Dispatch and Scaled use
        // Window while that call is still running.
        Form->Window = Window;
        SetWindowLongPtrW(Window, GWLP_USERDATA, LONG_PTR(Form));
    }
    // A top-level window gets WM_GETMINMAXINFO before WM_NCCREATE. The pointer is still null then,
    // and the system's own procedure answers.
    auto* Form = reinterpret_cast<TFormMain*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    return Form != nullptr ? Form->Dispatch(Message, WParam, LParam) : DefWindowProcW(Window, Message, WParam, LParam);
}

LRESULT TFormMain::Dispatch(UINT Message, WPARAM WParam, LPARAM LParam)
{
    switch (Message) {
    case WM_SIZE:
        // The window may be sized before CreateWidgets has made the list, when there is nothing to
        // lay out.
        if (ListView != nullptr)
            Layout();
        Controller.Minimised(WParam == SIZE_MINIMIZED);
        return 0;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(LParam)->ptMinTrackSize = {Scaled(320), Scaled(200)};
        return 0;
    case WM_DPICHANGED: {
        const RECT* Suggested = reinterpret_cast<const RECT*>(LParam);
        // The old font is deleted only after the three controls have taken the new one, as they go
        // on drawing with the font they were given.
        HFONT Old = Font;
        Font = MessageFont(HIWORD(WParam));
        SendMessageW(ListView, WM_SETFONT, WPARAM(Font), TRUE);
        SendMessageW(StatusBar, WM_SETFONT, WPARAM(Font), TRUE);
        SendMessageW(StopButton, WM_SETFONT, WPARAM(Font), TRUE);
        DeleteObject(Old);
        SendMessageW(ToolBar, TB_SETBUTTONSIZE, 0, MAKELPARAM(Scaled(32), Scaled(32)));
        // The widths are measured in the new font and so follow WM_SETFONT. The resize after them
        // leads to WM_SIZE, where Layout works with the new columns.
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
        if (Controller.IsChecking() && LOWORD(LParam) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
            // TRUE ends the handling; the default procedure would put the arrow back.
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
        // Simple mode covers the panels without changing their texts, so leaving it brings them
        // back.
        SendMessageW(StatusBar, SB_SIMPLE, FALSE, 0);
        return 0;
    case WM_NOTIFY: {
        const auto* Header = reinterpret_cast<const NMHDR*>(LParam);
        if (Header->hwndFrom == ListView && Header->code == LVN_ITEMACTIVATE) // double click and Enter
            Controller.ViewFile();
        if (Header->code == TTN_GETDISPINFOW) {
            auto* Tip = reinterpret_cast<NMTTDISPINFOW*>(LParam);
            // For a tool bar's tip idFrom is the button's command. The texts are literals, so the
            // pointers stay valid after this message has returned.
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
        if (HWND(WParam) == ListView && !Controller.Busy() && ListView_GetSelectedCount(ListView) > 0) {
            POINT At{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
            if (At.x == -1 && At.y == -1) { // from the keyboard: beside the row
                RECT Row;
                ListView_GetItemRect(ListView, 0, &Row, LVIR_LABEL);
                // The row's rectangle is in the list's coordinates, while TrackPopupMenu wants the
                // screen's.
                At = {Row.left, Row.bottom};
                ClientToScreen(ListView, &At);
            }
            // The menu resource is a bar whose first submenu is the one to show. The choice comes
            // back to this window as WM_COMMAND with ID_VIEW.
            TrackPopupMenu(GetSubMenu(PopupMenu, 0), TPM_RIGHTBUTTON, At.x, At.y, 0, Window, nullptr);
            return 0;
        }
        break;
    case WM_DROPFILES:
        DropFiles(reinterpret_cast<HDROP>(WParam));
        return 0;
    case WM_TIMER:
        if (WParam == TimerId)
            Controller.Tick();
        return 0;
    case WM_DRAIN:
        Controller.Drain();
        return 0;
    case WM_CLOSE:
        // When CloseQuery refuses, returning 0 keeps the window: DefWindowProcW would destroy it.
        if (Controller.CloseQuery()) {
            SaveGeometry();
            DestroyWindow(Window);
        }
        return 0;
    // WParam is FALSE when the end of the session was called off; the job then goes on.
    case WM_ENDSESSION:
        // The system is ending the session: nobody can answer, and a partial output must not stay.
        if (WParam)
            Controller.EndNow();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    // Cases left with break come here too: the cursor when no check is running, and a context menu
    // that is not for the selected row.
    return DefWindowProcW(Window, Message, WParam, LParam);
}

} // namespace vorkal
