/*
 * Turns termination signals into something an event loop can wait on, and ends the process by a
 * signal's default action. The handler records the number and writes one byte to a socket pair,
 * which makes the other end readable.
 */
#include "platform/Signals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <sys/socket.h>
#include <unistd.h>

namespace vorkal {

namespace {

// The event loop's descriptor pair: a signal writes a byte to one end, the loop reads the other.
int WakePair[2] = {-1, -1};
volatile std::sig_atomic_t LastSignal = 0;

void Wake(int Signal)
{
    // Stored before the byte is written, so the woken reader finds the number in place.
    LastSignal = Signal;
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = write(WakePair[0], &Byte, 1);
}

} // namespace

void CatchTerminationSignals(void (*OnSignal)(int Signal))
{
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction Old {};
        if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN)
            continue;
        sigaction(Signal, &Action, nullptr);
    }
}

int WatchTerminationSignals()
{
    if (WakePair[1] < 0) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, WakePair) != 0)
            return -1;
        CatchTerminationSignals(Wake);
    }
    return WakePair[1];
}

int TakeTerminationSignal()
{
    char Byte;
    // Blocks if no byte is waiting. After two signals in a row, both reads may return the later
    // one.
    [[maybe_unused]] const ssize_t Read = read(WakePair[1], &Byte, 1);
    return LastSignal;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void EndByBrokenPipe()
{
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &Pipe, nullptr);
    EndBySignal(SIGPIPE);
}

void EndBySignal(int Signal)
{
    std::signal(Signal, SIG_DFL);
    std::raise(Signal);
    // For example, a blocked SIGTERM (15) stays pending after raise, and the exit status becomes
    // 143.
    std::_Exit(128 + Signal); // a signal blocked by whoever started us
}

} // namespace vorkal
