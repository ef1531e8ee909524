#pragma once
#include <cstdio>

namespace vorkal {

// The headless front end: parses the command line, runs the jobs and turns every result
// into a message and an exit status (0 all done, 1 a file failed, 2 usage, 130 interrupted,
// BrokenPipeStatus when the reader of standard output went away).
struct TCliIo {
    std::FILE* Out;             // listings, --help, and the data written with -c
    std::FILE* Err;             // messages and the progress line
    bool ErrIsTerminal;         // a progress line is drawn only on a terminal
    bool OutIsTerminal = false; // coded data is never written to a terminal
    // Standard output was closed when the program started (it now holds /dev/null): data or a
    // listing meant for it is a failure, as a write to a closed descriptor is.
    bool OutClosed = false;
    // Standard output and standard error are the same terminal: a progress line drawn there
    // would land in the data written to standard output, so none is drawn when there is any.
    bool OutIsErrTerminal = false;
    // Standard input was closed when the program started (it now reads /dev/null): reading it
    // fails as a read of a closed descriptor does, never as an empty file.
    bool InClosed = false;
};

// Standard output's reader went away (EPIPE): nothing is said, the outputs are cleaned up, and
// the program then ends by SIGPIPE as the shell expects of a filter cut short (head, grep -q).
inline constexpr int BrokenPipeStatus = 141;

int RunCli(int argc, const char* const* argv, const TCliIo& Io);

// Cancels every running job at its next token, ends any wait on a pipe and skips the rest;
// safe in a signal handler.
void RequestCancel();

} // namespace vorkal
