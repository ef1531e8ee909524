/*
 * Starts from the asked count or the processor count, lowers it to the number of files, then to
 * the jobs that memory and address space hold, and notes which limit decided.
 */
#include "cli/ThreadBudget.h"
#include "process/Process.h"

#include <algorithm>

namespace vorkal {

std::uint64_t JobBudget(std::int32_t SettingsByte) { return TProcess::MostMemory(SettingsByte) + ThreadOverheadBytes; }

TThreadChoice ChooseThreads(unsigned Asked, std::size_t Jobs, std::uint64_t JobBytes, const TMachine& Machine)
{
    TThreadChoice Choice{Asked > 0 ? Asked : std::max(1u, Machine.Processors),
                         Asked > 0 ? TThreadLimit::Asked : TThreadLimit::Processors};
    // Strictly fewer, so an equal count keeps the earlier reason; no files still gives one thread.
    if (Jobs < Choice.Threads)
        Choice = {static_cast<unsigned>(std::max<std::size_t>(Jobs, 1)), TThreadLimit::Files};
    const std::uint64_t Per = std::max<std::uint64_t>(JobBytes, 1);
    const std::uint64_t ByMemory = Machine.Available ? *Machine.Available / Per : UINT64_MAX;
    const std::uint64_t ByAddress = Machine.AddressLeft ? *Machine.AddressLeft / Per : UINT64_MAX;
    const std::uint64_t Fit = std::min(ByMemory, ByAddress);
    // 8 threads, 1 GiB a job and 3.5 GiB available give 3, by Memory, which also wins a tie.
    if (Fit < Choice.Threads && Choice.Threads > 1)
        Choice = {static_cast<unsigned>(std::max<std::uint64_t>(Fit, 1)),
                  ByAddress < ByMemory ? TThreadLimit::AddressSpace : TThreadLimit::Memory};
    return Choice;
}

} // namespace vorkal
