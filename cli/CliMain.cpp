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
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGHUP, &Action, nullptr);
    return RunCli(argc, argv, TCliIo{stdout, stderr, isatty(STDERR_FILENO) == 1});
}
