#pragma once
// For tests only; no program includes this.

namespace vorkal {

// The number of worker threads that may still be started before a start fails as it does when
// the system has no thread to give (a process limit, no address space left); negative for no
// such limit, the default.
void LimitThreadStartsForTesting(int Count);

} // namespace vorkal
