#pragma once
#include <cstdint>
#include <optional>

namespace vorkal {

// A running job's figures, tick by tick, from the bytes it handled and a monotonic clock in ms.
class TJobMeter {
public:
    // The largest model's table is filled in as the first bytes are coded, which crawl for
    // seconds: the model counts as prepared once a second brings at least this much.
    static constexpr std::int64_t PreparedBytesPerSecond = 1024;
    // The time left is shown once the speed has had this long to steady.
    static constexpr std::int64_t SteadyMs = 5000;
    static constexpr std::int64_t TickMs = 1000;

    enum class TPhase { Preparing, Began, Coding };
    struct TTick {
        TPhase Phase = TPhase::Preparing;
        std::int64_t PerSecond = 0;         // bytes per second since the last tick
        std::optional<std::int64_t> LeftMs; // once steady
    };

    void Begin(std::int64_t NowMs, std::int64_t Total);
    // Bytes more were handled by NowMs.
    TTick Tick(std::int64_t NowMs, std::int64_t Bytes);
    // Bytes handled while the display rested; they count for the bar, not for a second's speed.
    void Take(std::int64_t Bytes) { Done += Bytes; }
    // A question held the job for Ms: that time is no part of its length.
    void Hold(std::int64_t Ms) { HeldMs += Ms; }
    // The display rested (minimised, a question): the next tick's bytes are per second from now.
    void Resume(std::int64_t NowMs) { LastTickMs = NowMs; }
    // The job's length so far; 0 before it began.
    std::int64_t JobMs(std::int64_t NowMs) const;
    std::int64_t Handled() const { return Done; }
    // How far the job is, 0 to 1.
    double Fraction() const;

private:
    std::int64_t Total = 1, Done = 0;
    std::int64_t StartMs = -1, LastTickMs = 0, HeldMs = 0;
    bool Seen = false;
    std::int64_t SpeedFromMs = 0, SpeedFromBytes = 0; // the first tick with bytes: the speed counts from it
};

} // namespace vorkal
