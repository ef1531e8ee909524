#pragma once
#include <cstdio>

// The headless front end: parses the command line, runs the jobs and turns every result
// into a message and an exit status (0 all done, 1 a file failed, 2 usage, 130 interrupted).
struct TCliIo {
    std::FILE* Out;             // listings, --help, and the data written with -c
    std::FILE* Err;             // messages and the progress line
    bool ErrIsTerminal;         // a progress line is drawn only on a terminal
    bool OutIsTerminal = false; // coded data is never written to a terminal
};

int RunCli(int argc, const char* const* argv, const TCliIo& Io);

// Cancels every running job at its next token, ends any wait on a pipe and skips the rest;
// safe in a signal handler.
void RequestCancel();
