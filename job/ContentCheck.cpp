/*
 * Searches candidate files for given content on a background thread. Start ends any earlier check,
 * resets the results and launches Run, which compares sizes before reading for the CRC. Stopped
 * and Progress are atomic and shared while it runs; Found is plain and needs the join in Wait
 * before another thread reads it.
 */
#include "job/ContentCheck.h"
#include "platform/Files.h"
#include "process/Crc32.h"

#include <cstdio>
#include <memory>

namespace vorkal {

void TContentCheck::Start(std::vector<std::string> Candidates, std::int64_t Size, std::uint32_t Crc,
                          std::function<void()> OnDone)
{
    // Assigning to a thread that is still joinable would terminate the program.
    Stop();
    Stopped = false;
    Found.clear();
    Progress = 0;
    Thread = std::thread([this, Candidates = std::move(Candidates), Size, Crc, OnDone = std::move(OnDone)] {
        Run(Candidates, Size, Crc);
        // Runs before the thread ends, so OnDone must not call Start, Stop or Wait, which would
        // join their own thread.
        if (OnDone)
            OnDone();
    });
}

void TContentCheck::Stop()
{
    Stopped = true;
    Wait();
}

void TContentCheck::Wait()
{
    if (Thread.joinable())
        Thread.join();
}

void TContentCheck::Run(const std::vector<std::string>& Candidates, std::int64_t Size, std::uint32_t Crc)
{
    for (const std::string& Path : Candidates) {
        if (const auto Status = InfoOf(Path); !Status || !Status->IsRegular() || Status->Size != Size)
            continue;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> In(std::fopen(Path.c_str(), "rb"), std::fclose);
        if (!In)
            continue;
        TCrc32 Sum;
        std::uint8_t Buffer[1 << 16];
        std::int64_t Total = 0;
        for (std::size_t Got; !Stopped && (Got = std::fread(Buffer, 1, sizeof Buffer, In.get())) > 0;) {
            Sum.Add(Buffer, Got);
            Total += std::int64_t(Got);
            // Adds up over candidates, including those ruled out after reading.
            Progress.fetch_add(std::int64_t(Got), std::memory_order_relaxed);
        }
        // A partial sum must not be compared.
        if (Stopped)
            return;
        if (!std::ferror(In.get()) && Total == Size && Sum.Result() == Crc) {
            Found = Path;
            return;
        }
    }
}

} // namespace vorkal
