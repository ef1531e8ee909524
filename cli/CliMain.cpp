#include "cli/Cli.h"
#include "main/StandardStreams.h"

#include <csignal>
#include <unistd.h>

namespace {
void OnSignal(int) { RequestCancel(); }
} // namespace

int main(int argc, char** argv)
{
    if (!OpenStandardStreams())
        return 1;
    // A reader that went away makes a write fail like any other write error, which the
    // run reports; the signal would end the process and leave its temporary output behind.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGHUP, &Action, nullptr);
    return RunCli(argc, argv, TCliIo{stdout, stderr, isatty(STDERR_FILENO) == 1});
}
