#pragma once

namespace vorkal {

// Interrupt, terminate and hang-up: the signals after which a program ends in order. OnSignal
// runs in the signal handler, where it may only set a flag or write to a descriptor. A signal
// that whoever started the program ignores (nohup, a script's background job) stays ignored.
void CatchTerminationSignals(void (*OnSignal)(int Signal));

// For an event loop: catches the termination signals and gives a descriptor that becomes
// readable when one arrives; -1 when none can be made. TakeTerminationSignal then consumes the
// wake-up and says which signal it was.
int WatchTerminationSignals();
int TakeTerminationSignal();

// A write to a pipe whose reader went away fails with EPIPE instead of ending the process, so
// that the program can remove its temporary outputs first; EndByBrokenPipe then ends it as the
// signal would have, silently.
void IgnoreBrokenPipe();
[[noreturn]] void EndByBrokenPipe();

// Ends the process by Signal itself, as if it had never been caught, so that a calling shell
// sees the signal.
[[noreturn]] void EndBySignal(int Signal);

} // namespace vorkal
