#include "cli/Cli.h"
#include "platform/StandardStreams.h"

#include <csignal>
#include <initializer_list>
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
    // A reader that went away makes a write fail like any other write error, which the
    // run reports; the signal would end the process and leave its temporary output behind.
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
    const int Status =
        RunCli(argc, argv, TCliIo{stdout, stderr, isatty(STDERR_FILENO) == 1, isatty(STDOUT_FILENO) == 1, Closed.Out});
    if (Received != 0) {
        // The partial output is gone; now end by the signal itself, so that a calling shell
        // loop stops here as it would for any other tool.
        std::signal(Received, SIG_DFL);
        std::raise(Received);
    }
    return Status;
}
