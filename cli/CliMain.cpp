#include "cli/Cli.h"
#include "platform/Arguments.h"
#include "platform/Signals.h"
#include "platform/StandardStreams.h"

#include <csignal>
#include <string>
#include <vector>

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
    IgnoreBrokenPipe();
    CatchTerminationSignals(OnSignal);
    // UTF-8 on every system, and on Windows with the patterns expanded that no shell expanded.
    std::vector<const char*> Arguments{argc > 0 ? argv[0] : "vorkal-cli"};
    const std::vector<std::string> Given = ProgramArguments(argc, argv);
    for (const std::string& Argument : Given)
        Arguments.push_back(Argument.c_str());
    const int Status = RunCli(int(Arguments.size()), Arguments.data(),
                              TCliIo{stdout, stderr, IsTerminal(stderr), IsTerminal(stdout), Closed.Out,
                                     SameTerminal(stdout, stderr), Closed.In});
    // The partial output is gone; now end by the signal itself, so that a calling shell loop
    // stops here as it would for any other tool.
    if (Received != 0)
        EndBySignal(Received);
    // Silently, as a filter cut short by its reader does.
    if (Status == BrokenPipeStatus)
        EndByBrokenPipe();
    return Status;
}
