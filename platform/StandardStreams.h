#pragma once
#include <cstdio>

namespace vorkal {

// Which of the descriptors 0, 1 and 2 were closed when the program started.
struct TClosedStreams {
    bool In = false, Out = false, Err = false;
};

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed. A program started
// with one of them closed would otherwise hand that number to the next file it opens, and
// its messages would land in that file (an output being written, a signal pipe). Call it
// first thing in main, before any file or thread exists. Closed, when given, tells which ones
// were closed: data meant for a closed standard output must fail, not vanish into /dev/null.
// False when /dev/null cannot be opened: the program must then not go on.
bool OpenStandardStreams(TClosedStreams* Closed = nullptr);

bool IsTerminal(std::FILE* Stream);
// Whether both streams write to one terminal (data and progress lines would mix).
bool SameTerminal(std::FILE* A, std::FILE* B);
// The columns of the terminal Stream writes to; 0 when it is none or does not say.
int TerminalColumns(std::FILE* Stream);
// Whether Stream is a pipe or socket whose reader has gone: an earlier write failed with
// EPIPE, and its errno is long gone.
bool PipeReaderGone(std::FILE* Stream);

} // namespace vorkal
