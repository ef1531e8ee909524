#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorkal {

// Finds which of some files holds a container's content (its size and CRC-32), on a thread of
// its own: reading a large file must not hold up the thread that started the check. The
// check can be stopped between any two reads of 64 KiB.
class TContentCheck {
public:
    TContentCheck() = default;
    TContentCheck(const TContentCheck&) = delete;
    TContentCheck& operator=(const TContentCheck&) = delete;
    ~TContentCheck() { Stop(); }

    // Checks Candidates in order (regular files only, symbolic links followed) and runs
    // OnDone on the checking thread when it has found one, ruled them all out or been stopped.
    // A check still running is stopped first.
    void Start(std::vector<std::string> Candidates, std::int64_t Size, std::uint32_t Crc, std::function<void()> OnDone);
    // Ends the check, if any, and waits for its thread; Found is then empty unless the check
    // had already ended.
    void Stop();
    // Waits for the thread to end by itself.
    void Wait();

    std::atomic<std::int64_t> Progress{0}; // bytes read, added as the check goes
    std::string Found;                     // the first candidate that holds the content; valid once the thread ended

private:
    void Run(const std::vector<std::string>& Candidates, std::int64_t Size, std::uint32_t Crc);
    std::atomic<bool> Stopped{false};
    std::thread Thread;
};

} // namespace vorkal
