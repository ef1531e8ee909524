#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace vorkal;

namespace {

#ifndef _WIN32 // /proc/meminfo
TEST(Memory, MemAvailableIsReadInKibibytes)
{
    const std::string Head = "MemTotal:       16318864 kB\nMemFree:         1202144 kB\n";
    const struct {
        std::string Text;
        std::optional<std::uint64_t> Bytes;
    } Cases[] = {
        {Head + "MemAvailable:   12345678 kB\nBuffers:          524288 kB\n", std::uint64_t(12345678) * 1024},
        {"MemAvailable: 0 kB\n", 0},
        {"MemAvailable:   17179869184 kB", std::uint64_t(17179869184) * 1024}, // 16 TiB, no final newline
        {Head, std::nullopt},                                                  // kernels before 3.14
        {Head + "MemAvailable:   12345678 MB\n", std::nullopt},
        {Head + "MemAvailable:\n", std::nullopt},
        {"", std::nullopt},
        {"MemAvailable:   99999999999999999999 kB\n", std::nullopt},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(MemAvailableOf(C.Text), C.Bytes);
    }
}
#endif

TEST(Memory, WhatThisSystemSays)
{
    EXPECT_GE(ProcessorCount(), 1u);
    const std::optional<std::uint64_t> Available = AvailableMemory();
    ASSERT_TRUE(Available.has_value()) << "every system this runs on says it";
    EXPECT_GT(*Available, 0u);
}

#ifndef _WIN32 // fork and RLIMIT_AS
// The room left is the limit less what the process maps already, not the limit itself: a
// child under a limit 64 MiB above its own size has about 64 MiB left, and none under its size.
TEST(Memory, AddressSpaceLeftIsTheLimitLessWhatIsMapped)
{
#ifdef VORKAL_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer's runtime maps terabytes up front";
#endif
    const pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
        long Pages = 0;
        if (std::FILE* Statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(Statm, "%ld", &Pages) != 1)
                Pages = 0;
            std::fclose(Statm);
        }
        if (Pages <= 0)
            _exit(11);
        const std::uint64_t Mapped = std::uint64_t(Pages) * std::uint64_t(sysconf(_SC_PAGESIZE));
        const std::uint64_t Room = std::uint64_t(64) << 20;
        const rlimit Limit{rlim_t(Mapped + Room), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &Limit) != 0)
            _exit(12);
        const std::optional<std::uint64_t> Left = AddressSpaceLeft();
        // A few pages may have been mapped since statm was read (stdio's buffer).
        if (!Left || *Left > Room || *Left < Room - (std::uint64_t(4) << 20))
            _exit(13);
        const rlimit Below{rlim_t(Mapped / 2), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &Below) != 0)
            _exit(14);
        _exit(AddressSpaceLeft() == std::uint64_t(0) ? 0 : 15);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}
#endif

} // namespace
