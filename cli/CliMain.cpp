#include "cli/Cli.h"
#include "platform/StandardStreams.h"

#include <csignal>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorkal;

namespace {
volatile std::sig_atomic_t Received = 0;

void OnSignal(int Signal)
{
    Received = Signal;
    RequestCancel();
}
} // namespace

int main(int argc, char** argv)
{
    TClosedStreams Closed;
    if (!OpenStandardStreams(&Closed))
        return 1;
    // A reader that went away makes a write fail with EPIPE, so the run can remove its
    // temporary outputs first; the signal itself is raised at the end.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started us (nohup, a background job of a script) stays
        // ignored, as it does for other tools.
        struct sigaction Old {};
        if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN)
            continue;
        sigaction(Signal, &Action, nullptr);
    }
    const bool OutIsTerminal = isatty(STDOUT_FILENO) == 1, ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    struct stat Out {
    }, Err{};
    const bool SameTerminal = OutIsTerminal && ErrIsTerminal && fstat(STDOUT_FILENO, &Out) == 0 &&
                              fstat(STDERR_FILENO, &Err) == 0 && Out.st_rdev == Err.st_rdev;
    const int Status =
        RunCli(argc, argv, TCliIo{stdout, stderr, ErrIsTerminal, OutIsTerminal, Closed.Out, SameTerminal});
    if (Received != 0) {
        // The partial output is gone; now end by the signal itself, so that a calling shell
        // loop stops here as it would for any other tool.
        std::signal(Received, SIG_DFL);
        std::raise(Received);
    }
    if (Status == BrokenPipeStatus) {
        // Ends silently by SIGPIPE, as a filter cut short by its reader does.
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t Pipe;
        sigemptyset(&Pipe);
        sigaddset(&Pipe, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &Pipe, nullptr);
        std::raise(SIGPIPE);
    }
    return Status;
}
