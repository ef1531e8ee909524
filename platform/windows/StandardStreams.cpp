#include "platform/StandardStreams.h"
#include "platform/windows/WinFiles.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vorkal {

namespace {

// A console's handle; null for a file, a pipe or NUL (which _isatty takes for a terminal).
HANDLE ConsoleOf(std::FILE* Stream)
{
    const HANDLE Handle = HandleOf(_fileno(Stream));
    DWORD Mode;
    return Handle && GetConsoleMode(Handle, &Mode) ? Handle : nullptr;
}

} // namespace

bool OpenStandardStreams(TClosedStreams* Closed)
{
    std::FILE* const Streams[3] = {stdin, stdout, stderr};
    for (int Fd = 0; Fd <= 2; ++Fd) {
        if (HandleOf(Fd))
            continue;
        if (Closed)
            (Fd == 0 ? Closed->In : Fd == 1 ? Closed->Out : Closed->Err) = true;
        if (!_wfreopen(L"NUL", Fd == 0 ? L"rb" : L"wb", Streams[Fd]))
            return false;
    }
    // Data goes through standard input and output byte for byte; messages keep the system's
    // line ends. A console shows the messages' UTF-8 as such.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    if (ConsoleOf(stderr) || ConsoleOf(stdout))
        SetConsoleOutputCP(CP_UTF8);
    return true;
}

bool IsTerminal(std::FILE* Stream) { return ConsoleOf(Stream) != nullptr; }

// A process has one console at most: two streams that are consoles show on the same one.
bool SameTerminal(std::FILE* A, std::FILE* B) { return IsTerminal(A) && IsTerminal(B); }

int TerminalColumns(std::FILE* Stream)
{
    CONSOLE_SCREEN_BUFFER_INFO Info;
    const HANDLE Console = ConsoleOf(Stream);
    return Console && GetConsoleScreenBufferInfo(Console, &Info) ? Info.srWindow.Right - Info.srWindow.Left + 1 : 0;
}

bool PipeReaderGone(std::FILE* Stream)
{
    // A write of nothing still fails once the reader has closed its end.
    const HANDLE Handle = HandleOf(_fileno(Stream));
    DWORD Written = 0;
    return Handle && GetFileType(Handle) == FILE_TYPE_PIPE && !WriteFile(Handle, "", 0, &Written, nullptr) &&
           (GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE);
}

} // namespace vorkal
