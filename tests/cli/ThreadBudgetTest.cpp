/*
 * Checks ChooseThreads against a table of made-up machines, so the results do not depend on the
 * computer running the tests. Each row gives a request, a job count and the machine's figures, and
 * expects both the thread count and the limit that decided it.
 */
#include "cli/ThreadBudget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace vorkal;

namespace {

// 64 bits wide, because products such as 64 * GiB do not fit in 32.
constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

TEST(ThreadBudget, ThreadsByProcessorsFilesMemoryAndAddressSpace)
{
    using L = TThreadLimit;
    // Empty means the figure is not known and sets no limit, unlike a known but small amount.
    const std::optional<std::uint64_t> Unknown;
    const struct {
        const char* Name;
        // 0 starts from the processor count; another value replaces it, so 8 on 2 processors stays
        // 8 unless files or memory lower it.
        unsigned Asked;
        std::size_t Jobs;
        unsigned Processors;
        // The tighter one decides: at 600 MiB a job, 3 GiB holds 5 and 2 GiB holds 3, giving 3 by
        // AddressSpace.
        std::optional<std::uint64_t> Available, AddressLeft;
        // Divides the memory rounding down, but the result never drops below one thread.
        std::uint64_t JobBytes;
        unsigned Threads;
        // A limit is named only if it lowers the count: 100 MiB with one processor still reports
        // Processors.
        TThreadLimit By;
    } Cases[] = {
        {"one per processor", 0, 10, 8, 64 * GiB, Unknown, 600 * MiB, 8, L::Processors},
        {"fewer files than processors", 0, 3, 8, 64 * GiB, Unknown, 600 * MiB, 3, L::Files},
        {"memory holds two of eight", 0, 10, 8, 1536 * MiB, Unknown, 600 * MiB, 2, L::Memory},
        {"memory holds exactly four", 0, 10, 8, 4 * 600 * MiB, Unknown, 600 * MiB, 4, L::Memory},
        {"one byte short of four", 0, 10, 8, 4 * 600 * MiB - 1, Unknown, 600 * MiB, 3, L::Memory},
        {"the address-space limit", 0, 10, 8, Unknown, GiB, 600 * MiB, 1, L::AddressSpace},
        {"the tighter of the two", 0, 10, 8, 3 * GiB, 2 * GiB, 600 * MiB, 3, L::AddressSpace},
        {"memory tighter than the limit", 0, 10, 8, 1300 * MiB, 3 * GiB, 600 * MiB, 2, L::Memory},
        {"nothing fits: one still runs", 0, 10, 8, 100 * MiB, Unknown, 600 * MiB, 1, L::Memory},
        {"one processor: no reason to lower", 0, 10, 1, 100 * MiB, Unknown, 600 * MiB, 1, L::Processors},
        {"processors unknown", 0, 10, 0, Unknown, Unknown, 600 * MiB, 1, L::Processors},
        {"nothing known about memory", 0, 10, 4, Unknown, Unknown, 600 * MiB, 4, L::Processors},
        {"asked for more than processors", 8, 10, 2, 64 * GiB, Unknown, 600 * MiB, 8, L::Asked},
        {"asked for more than memory holds", 8, 10, 2, 4200 * MiB, Unknown, 1 * GiB, 4, L::Memory},
        {"asked for more than files", 8, 3, 2, 64 * GiB, Unknown, 600 * MiB, 3, L::Files},
        {"asked for one", 1, 10, 8, 100 * MiB, Unknown, 600 * MiB, 1, L::Asked},
        {"small tables fit many", 0, 100, 64, 2 * GiB, Unknown, 45 * MiB, 45, L::Memory},
        {"no files", 0, 0, 8, 64 * GiB, Unknown, 600 * MiB, 1, L::Files},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TThreadChoice Choice =
            ChooseThreads(C.Asked, C.Jobs, C.JobBytes, {C.Processors, C.Available, C.AddressLeft});
        EXPECT_EQ(Choice.Threads, C.Threads);
        EXPECT_EQ(Choice.By, C.By);
    }
}

} // namespace
