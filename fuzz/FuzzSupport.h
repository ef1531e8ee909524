#pragma once
#include "process/Process.h"
#include "tests/support/MemStream.h" // collects what a job writes, through a real stdio stream

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace vorkal {

// A broken invariant must stop the run in the fuzzer (which then keeps the input) and in the
// seed replay alike, whatever NDEBUG says.
#define FUZZ_CHECK(Condition)                                                                                          \
    do {                                                                                                               \
        if (!(Condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #Condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// Runs one job on a worker built in a buffer that every run reuses: mapping and unmapping the
// worker's 24 MiB (and faulting it in again) would cost more than a small run itself.
inline void RunJob(TJobRecord& Job)
{
    alignas(TProcess) static unsigned char Storage[sizeof(TProcess)];
    TProcess* Worker = new (Storage) TProcess(Job);
    Worker->Execute();
    Worker->~TProcess();
}

// A stdio stream over Data; fmemopen refuses an empty buffer, /dev/null stands in.
inline std::FILE* OpenBytes(const std::uint8_t* Data, std::size_t Size)
{
    return Size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<std::uint8_t*>(Data), Size, "rb");
}

} // namespace vorkal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);
