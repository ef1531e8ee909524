#include "platform/Signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <utility>
#include <windows.h>

namespace vorkal {

namespace {

void (*Handler)(int Signal) = nullptr;
// The event loop's pipe: a control event writes a byte to one end, the loop reads the other.
int WakePair[2] = {-1, -1};
volatile std::sig_atomic_t LastSignal = 0;
// Set once the program ends after a control event: a closing console waits for it.
HANDLE Ended = nullptr;

// Console control events in place of signals: Ctrl+C and Ctrl+Break as SIGINT, the console's
// closing, the log-off and the shut-down as SIGTERM. The handler runs on a thread of its own.
BOOL WINAPI OnControl(DWORD Event)
{
    const int Signal = Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    if (Handler)
        Handler(Signal);
    // The system ends the process as soon as this returns from a closing event: it waits
    // (for at most the few seconds the system gives) for the temporary files to go.
    if (Signal == SIGTERM && Ended)
        WaitForSingleObject(Ended, 4000);
    return TRUE;
}

void Wake(int Signal)
{
    LastSignal = Signal;
    const char Byte = 1;
    _write(WakePair[0], &Byte, 1);
}

} // namespace

void CatchTerminationSignals(void (*OnSignal)(int Signal))
{
    Handler = OnSignal;
    if (!Ended)
        Ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

int WatchTerminationSignals()
{
    if (WakePair[1] < 0) {
        if (_pipe(WakePair, 64, _O_BINARY | _O_NOINHERIT) != 0)
            return -1;
        std::swap(WakePair[0], WakePair[1]); // [0] is written, as on other systems
        CatchTerminationSignals(Wake);
    }
    return WakePair[1];
}

int TakeTerminationSignal()
{
    char Byte;
    _read(WakePair[1], &Byte, 1);
    return LastSignal;
}

// A write to a pipe whose reader went away fails with EPIPE here in any case.
void IgnoreBrokenPipe() {}

// Silently, with status 1: Windows has no signal for it, and a reader that went away expects
// nothing more.
void EndByBrokenPipe()
{
    std::fflush(nullptr);
    ExitProcess(1);
}

// The status a console program ended by Ctrl+C has: STATUS_CONTROL_C_EXIT, for every control
// event, as cmd.exe and the system's own programs see it.
void EndBySignal(int)
{
    std::fflush(nullptr);
    if (Ended)
        SetEvent(Ended);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

} // namespace vorkal
