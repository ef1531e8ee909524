#pragma once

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

} // namespace vorkal
