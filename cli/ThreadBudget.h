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

// A thread's own cost beside its job's: its stack and its files' buffers.
inline constexpr std::uint64_t ThreadOverheadBytes = std::uint64_t(16) << 20;

// Asked: -T N, or 0 to choose by processors. Jobs: the files of the run. JobBytes: the most
// one job allocates, its thread included. One job always runs, whether it fits or not: its
// allocation failing is that file's failure.
TThreadChoice ChooseThreads(unsigned Asked, std::size_t Jobs, std::uint64_t JobBytes, const TMachine& Machine);

} // namespace vorkal
