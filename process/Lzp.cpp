#include "process/Lzp.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vorkal {

namespace {

// Empty tables of ended jobs, for the next ones: a run of many small files would otherwise
// have each job fault in and clear 8 MiB of fresh pages. A few are kept, as many as jobs
// commonly run at once; never freed, as a job may end while the program exits.
struct TTablePool {
    static constexpr std::size_t MaxKept = 4;
    TTablePool() { Free.reserve(MaxKept); } // so that giving back never allocates
    std::mutex Lock;
    std::vector<TLzp::TTables*> Free;
};

// Made by the first TLzp, before any is given back.
TTablePool& Pool()
{
    static TTablePool* const Kept = new TTablePool;
    return *Kept;
}

TLzp::TTables* TakeTables()
{
    {
        TTablePool& P = Pool();
        const std::lock_guard Hold(P.Lock);
        if (!P.Free.empty()) {
            TLzp::TTables* const Tables = P.Free.back();
            P.Free.pop_back();
            return Tables;
        }
    }
    // Zeroed, and for a size like this the zero pages come from the system untouched.
    void* const Tables = std::calloc(1, sizeof(TLzp::TTables));
    if (!Tables)
        throw std::bad_alloc();
    return static_cast<TLzp::TTables*>(Tables);
}

} // namespace

TLzp::TLzp() : Tables(TakeTables()) {}

TLzp::~TLzp()
{
    TTablePool& P = Pool();
    const std::lock_guard Hold(P.Lock);
    if (P.Free.size() < TTablePool::MaxKept)
        P.Free.push_back(Tables);
    else
        std::free(Tables);
}

void TLzp::Clear(const std::uint8_t* B, std::int32_t End)
{
    // Past this many positions one pass over the whole tables costs less than one per position.
    constexpr std::int32_t MostByPosition = (1 << MatchBits) / 8;
    if (End - 4 > MostByPosition) {
        std::memset(Tables, 0, sizeof *Tables);
        return;
    }
    for (std::int32_t p = 4; p <= End; ++p) {
        const std::uint32_t x = Context(B, p);
        MatchTable[MatchHash(x)] = TEntry{0, 0};
        PairTable[x >> 16] = 0;
    }
}

} // namespace vorkal
