/*
 * Starts the program and runs its main message loop. The arguments are converted to UTF-8 and read
 * once here, to answer help, version and refused command lines without creating the main window.
 * Otherwise TFormMain is created, started with the original wide arguments and served until
 * WM_QUIT.
 */
#include "win/Box.h"
#include "win/FormMain.h"
#include "win/Text.h"
#include "win/Version.h"
#include "window/CommandLine.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace vorkal;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int Show)
{
    const INITCOMMONCONTROLSEX Controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_TAB_CLASSES};
    InitCommonControlsEx(&Controls);
    // The file dialogs and the shell's handlers of View want a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int Count = 0;
    wchar_t** Given = CommandLineToArgvW(GetCommandLineW(), &Count);
    std::vector<std::wstring> Arguments;
    // Entry 0 is the program name, which Start does not expect.
    for (int i = 1; i < Count; ++i)
        Arguments.emplace_back(Given[i]);
    LocalFree(Given);
    std::vector<std::string> Utf8Arguments;
    for (const std::wstring& Argument : Arguments)
        Utf8Arguments.push_back(Utf8(Argument));
    if (const TCommandLine Line = ReadCommandLine(Utf8Arguments);
        Line.Action != TCommandLine::Window && Line.Action != TCommandLine::Process) {
        // A program of the window subsystem started from a console has no stream there: the
        // answer then comes in a box.
        const bool Refused = Line.Action == TCommandLine::Refused;
        const int Status = PrintAnswer(Line, VORKAL_VERSION);
        // The text has already gone to the stream if there is one; only a missing handle brings up
        // the box.
        if (GetStdHandle(Refused ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE) == nullptr) {
            TBox Box;
            Box.Icon = Refused ? TBox::Error : TBox::Information;
            Box.Title = L"VORKAL";
            Box.Text = Wide(AnswerText(Line, VORKAL_VERSION));
            RunBox(nullptr, Box);
        }
        CoUninitialize();
        return Status;
    }
    int Status = 0;
    try {
        // Its scope is the try block, so it is destroyed before CoUninitialize ends COM.
        TFormMain FormMain;
        if (!FormMain.Create())
            return 1;
        FormMain.Start(Arguments);
        // The window may be gone once Start returns, so the handle is tested before showing it.
        if (IsWindow(FormMain.Handle()))
            ShowWindow(FormMain.Handle(), Show);
        MSG Message;
        while (GetMessageW(&Message, nullptr, 0, 0) > 0) {
            // A key that matches an accelerator has been turned into a command and must not be
            // dispatched as a key as well.
            if (!TranslateAcceleratorW(FormMain.Handle(), FormMain.Accelerators(), &Message)) {
                TranslateMessage(&Message);
                DispatchMessageW(&Message);
            }
        }
        // A non-zero quit code wins; with zero, the controller's own status decides.
        Status = Message.wParam != 0 ? int(Message.wParam) : FormMain.ExitStatus();
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "vorkal: %s\n", Error.what());
        TBox Box;
        Box.Title = L"Error";
        Box.Text = Wide(Error.what());
        RunBox(nullptr, Box);
        Status = 1;
    }
    CoUninitialize();
    return Status;
}
