#pragma once
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace vorkal {

// Limits this process's address space to what it maps now and Extra bytes more, so that a job
// run next has that much and no more; false when it cannot be told or set.
inline bool LimitAddressSpaceToNowAnd(rlim_t Extra)
{
    long Pages = 0;
    if (std::FILE* Statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(Statm, "%ld", &Pages) != 1)
            Pages = 0;
        std::fclose(Statm);
    }
    const rlim_t Budget = rlim_t(Pages) * rlim_t(sysconf(_SC_PAGESIZE)) + Extra;
    const rlimit Limit{Budget, Budget};
    return Pages > 0 && setrlimit(RLIMIT_AS, &Limit) == 0;
}

} // namespace vorkal
