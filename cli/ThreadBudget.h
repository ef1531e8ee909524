#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorkal {

// How many files a run handles at once: each job holds its model's table for its whole run,
// so as many jobs as processors can ask for far more memory than there is.

// What the number is chosen from.
struct TMachine {
    unsigned Processors = 1;
    std::optional<std::uint64_t> Available;   // bytes free without swapping; nothing: unknown
    std::optional<std::uint64_t> AddressLeft; // bytes the address-space limit leaves; nothing: no limit
};

// What set the number chosen.
enum class TThreadLimit {
    Asked,        // -T N, and everything else leaves room for N
    Processors,   // one per processor
    Files,        // one per file, fewer files than either of the above
    Memory,       // as many jobs as the available memory holds (at least one)
    AddressSpace, // as many jobs as the address-space limit leaves room for (at least one)
};

struct TThreadChoice {
    unsigned Threads = 1;
    TThreadLimit By = TThreadLimit::Asked;
};

// A job's thread's own cost beside what the job's worker allocates (TProcess::MostMemory): its
// stack (8 MiB), the heap the C library gives each thread (64 MiB reserved on 64-bit Linux, and
// twice that for a moment as it is made, before the job maps anything) and its files' buffers.
// bench/job-memory.sh measures it: at most 104 MiB of address space beside MostMemory, of a
// job of the smallest table; this leaves a margin.
inline constexpr std::uint64_t ThreadOverheadBytes = std::uint64_t(128) << 20;

// The most address space one job of these settings maps, its thread included: what the number
// of jobs is budgeted from.
std::uint64_t JobBudget(std::int32_t SettingsByte);

// Asked: -T N, or 0 to choose by processors. Jobs: the files of the run. JobBytes: the most
// one job allocates, its thread included. One job always runs, whether it fits or not: its
// allocation failing is that file's failure.
TThreadChoice ChooseThreads(unsigned Asked, std::size_t Jobs, std::uint64_t JobBytes, const TMachine& Machine);

} // namespace vorkal
